// PhoneChannel: request reset, framing of requests and checks of replies.
#include "protocol/phone_channel.h"

#include <algorithm>
#include <cstring>

#include "protocol/boot_downloader.h"
#include "protocol/streaming.h"

namespace flotilla::protocol {
namespace {

// The default parser lets every reply code pass; Diag and Raw use it, and so does any mode whose
// parser is cleared.
bool AcceptAnyReply(PhoneChannel&) { return true; }

// A stored value outside the four modes falls back to Diag's entry instead of indexing past the
// table.
size_t ModeIndex(PacketMode mode) {
  auto i = static_cast<size_t>(mode);
  return i < 4 ? i : 0;
}

}  // namespace

PhoneChannel::PhoneChannel(std::unique_ptr<platform::SerialDevice> device,
                           platform::Clock& clock)
    : port_(std::move(device)), clock_(clock) {
  // Fill first and then override, so only BootDownload and Streaming get their own reply checks.
  parsers_.fill(&AcceptAnyReply);
  parsers_[ModeIndex(PacketMode::BootDownload)] = &ParseBootReply;
  parsers_[ModeIndex(PacketMode::Streaming)] = &ParseStreamReply;
}

// Mode, the request's code and parameters, the error text and the code set by
// SetServiceProgrammingCode are kept. Because transmit_ is cleared here, SetRawPacket must come
// after this call.
void PhoneChannel::ResetForRequest() {
  scratch_text_.clear();
  extra_data_.fill(0);
  extra_data_length_ = 0;
  receive_.fill(0);
  receive_length_ = 0;
  transmit_.fill(0);
  transmit_length_ = 0;
  expected_reply_fields_ = 0;
  expected_echo_ = 0;
  reply_unframed_ = false;
}

bool PhoneChannel::ReplyEchoesRequest() const {
  // With an expected echo of n, the first n reply field bytes must equal the first n request
  // parameter bytes. An echo longer than the request or the reply fails: expected 4, request 6 and
  // reply 3 gives false.
  if (expected_echo_ == 0) return true;
  return expected_echo_ <= request_parameters_length_ && ReplyFieldsLength() >= expected_echo_ &&
         std::memcmp(ReplyFields(), request_parameters_.data(), expected_echo_) == 0;
}

bool PhoneChannel::SetRequest(uint8_t command, const uint8_t* parameters, size_t length) {
  // On overflow the previous request's parameters stay in place.
  if (length > request_parameters_.size()) {
    error_text_ = "the Request is too Long";
    return false;
  }
  request_command_ = command;
  if (length) std::memcpy(request_parameters_.data(), parameters, length);
  request_parameters_length_ = length;
  return true;
}

bool PhoneChannel::SetRawPacket(const uint8_t* packet, size_t length) {
  if (length > kMaxRequestPacket) {
    error_text_ = "the Request is too Long";
    return false;
  }
  if (length) std::memcpy(transmit_.data(), packet, length);
  transmit_length_ = static_cast<uint32_t>(length);
  return true;
}

size_t PhoneChannel::BuildPacket(uint8_t* out, size_t capacity) const {
  size_t length = 1 + request_parameters_length_;
  if (length > capacity) return 0;
  out[0] = request_command_;
  if (request_parameters_length_)
    std::memcpy(out + 1, request_parameters_.data(), request_parameters_length_);
  return length;
}

uint32_t PhoneChannel::FrameRequest() {
  size_t packet_length = 0;
  // Raw packets are copied into work_ first because FramePacket's output must not overlap its
  // input, and the frame is written back into transmit_.
  if (mode_ == PacketMode::Raw) {
    packet_length = std::min<size_t>(transmit_length_, kMaxRequestPacket);
    std::memcpy(work_.data(), transmit_.data(), packet_length);
  } else {
    transmit_length_ = 0;
    packet_length = BuildPacket(work_.data(), kMaxRequestPacket);
  }
  size_t frame = FramePacket(mode_, work_.data(), packet_length, transmit_.data(), transmit_.size());
  if (frame == 0) {
    error_text_ = "the Request is too Long";
    transmit_length_ = 0;
    return 0;
  }
  transmit_length_ = static_cast<uint32_t>(frame);
  return transmit_length_;
}

void PhoneChannel::SetReceiveLength(size_t length) {
  receive_length_ = static_cast<uint16_t>(std::min(length, kReceiveCapacity));
}

size_t PhoneChannel::AppendReceived(const uint8_t* data, size_t length) {
  // Bytes beyond kReceiveCapacity are dropped, and the count actually kept is returned: with 10
  // bytes of room left and 25 offered, 10 are kept.
  size_t take = std::min(length, kReceiveCapacity - receive_length_);
  if (take) std::memcpy(receive_.data() + receive_length_, data, take);
  receive_length_ = static_cast<uint16_t>(receive_length_ + take);
  return take;
}

bool PhoneChannel::UnframeReply() {
  // Unframing rewrites receive_ in place, so the received count is saved before it is replaced.
  raw_reply_length_ = receive_length_;
  reply_unframed_ = false;
  size_t length = receive_length_;
  UnframeStatus status = UnframeInPlace(mode_, receive_.data(), length, receive_.size());
  // Afterwards this is the unescaped count with the FCS included, even on a bad FCS, and 0 when no
  // end flag came.
  receive_length_ = static_cast<uint16_t>(length);
  if (status != UnframeStatus::Ok) {
    error_text_ = UnframeErrorText(status);
    return false;
  }
  // Position 1 skips the code byte. reply_unframed_ is set before the parser runs, so a negative
  // acknowledge still counts as unframed; DloadWriteBlock resends on exactly that.
  read_position_ = 1;
  reply_unframed_ = true;
  reply_code_ = receive_[0];
  if (!parsers_[ModeIndex(mode_)](*this)) return false;
  // The length check runs after the parser, so a parser's own error text is not overwritten.
  if (ReplyFieldsLength() < expected_reply_fields_) {
    error_text_ = "The Received Data from the Phone is Too Short";
    return false;
  }
  return true;
}

void PhoneChannel::SetReplyParser(PacketMode mode, ReplyParser parser) {
  parsers_[ModeIndex(mode)] = parser ? parser : &AcceptAnyReply;
}

bool PhoneChannel::SetServiceProgrammingCode(const std::string& code) {
  // Exactly six ASCII digits are accepted; anything else leaves the stored code unchanged.
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  spc_ = code;
  return true;
}

bool PhoneChannel::SetExtraData(const uint8_t* data, size_t length) {
  if (length > extra_data_.size()) {
    error_text_ = "the Request is too Long";
    return false;
  }
  if (length) std::memcpy(extra_data_.data(), data, length);
  extra_data_length_ = static_cast<uint32_t>(length);
  return true;
}

void PhoneChannel::SetLongWaitNotice(uint32_t threshold_ms, LongWaitNotice notice) {
  long_wait_threshold_ms_ = threshold_ms;
  long_wait_notice_ = std::move(notice);
}

void PhoneChannel::BeginExchange(uint32_t bound_ms) {
  exchange_start_ = clock_.TickCount();
  exchange_bound_ms_ = bound_ms;
  exchange_told_ = false;
  // The total keeps adding bounds across exchanges; nothing here resets it.
  exchange_bounds_total_ms_ += bound_ms;
}

void PhoneChannel::NoteSilence() {
  // The notice is given at most once per exchange, and never before kQuietBeforeNoticeMs of
  // silence.
  if (exchange_told_ || !long_wait_notice_) return;
  const uint32_t elapsed = platform::Elapsed(exchange_start_, clock_.TickCount());
  if (elapsed < kQuietBeforeNoticeMs) return;
  exchange_told_ = true;
  // The exchange is marked told even when it stays silent because little wait is left. With bound
  // 20000 and threshold 5000, 16000 ms elapsed leaves 4000 and no notice; 3000 elapsed leaves
  // 17000, which is reported.
  if (elapsed >= exchange_bound_ms_ || exchange_bound_ms_ - elapsed <= long_wait_threshold_ms_) return;
  const char* who = "the stick";
  switch (mode_) {
    case PacketMode::BootDownload: who = "the stick's boot downloader"; break;
    case PacketMode::Streaming: who = "the stick's flash programmer"; break;
    case PacketMode::Diag:
    case PacketMode::Raw: break;
  }
  // The seconds are truncated, so 3999 ms shows as 3 s.
  long_wait_notice_(std::string("an answer from ") + who + " (silent for " +
                        std::to_string(elapsed / 1000) + " s now)",
                    exchange_bound_ms_ - elapsed);
}

}  // namespace flotilla::protocol

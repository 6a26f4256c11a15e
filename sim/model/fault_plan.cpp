// The fault plan: its JSON form, matching and the timing of shaped replies.
#include "sim/model/fault_plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace flotilla::sim {
namespace {

using nlohmann::json;

// Pairs each action name in the JSON form with its enum value; the one table serves both
// directions, name to action when a rule is read and action to name in FaultActionName.
struct ActionName {
  const char* name;
  FaultAction action;
};

// Each of the eighteen FaultAction values appears exactly once, so the reverse lookup is
// unambiguous; note that the JSON name "error" stands for ErrorCode.
constexpr ActionName kActions[] = {
    {"no_reply", FaultAction::NoReply},   {"ignore", FaultAction::Ignore},
    {"split", FaultAction::Split},        {"bad_fcs", FaultAction::BadFcs},
    {"no_end_flag", FaultAction::NoEndFlag}, {"error", FaultAction::ErrorCode},
    {"nv_status", FaultAction::NvStatus}, {"oversize", FaultAction::Oversize},
    {"cut", FaultAction::Cut},
    {"delay", FaultAction::Delay},
    {"nak", FaultAction::Nak},            {"stream_error", FaultAction::StreamError},
    {"two_frames", FaultAction::TwoFrames}, {"late_refusal", FaultAction::LateRefusal},
    {"stall", FaultAction::Stall},
    {"vanish", FaultAction::Vanish},      {"gone", FaultAction::Gone},
    {"power_off", FaultAction::PowerOff},
};

// The modes of the stick a rule can name (StickMode values).
struct ModeName {
  const char* name;
  int mode;
};
// The numbers are the StickMode values (Firmware 0, BootDownloader 1, FlashProgrammer 2); a rule
// that names no mode keeps -1 and matches every mode.
constexpr ModeName kModes[] = {{"firmware", 0}, {"downloader", 1}, {"stream", 2}};

// Request codes that Check uses to keep a rule's fields consistent, and that Matches uses to
// require 0x4B for a subsystem rule.
constexpr uint8_t kNvRead = 0x26;
constexpr uint8_t kNvWrite = 0x27;
constexpr uint8_t kSubsystem = 0x4B;
// The writes that carry an address: the boot downloader's and the flash programmer's.
constexpr uint8_t kBootWrite = 0x0F;
constexpr uint8_t kStreamWrite = 0x07;
constexpr uint8_t kStreamClose = 0x15;
// StickMode::FlashProgrammer, the only mode in which a late refusal is allowed.
constexpr int kStreamMode = 2;
// The host takes at most this many bytes as one reply.
constexpr uint32_t kHostReplyLimit = 1024;

// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F; both the rule's
// command and the request's text go through here, so the comparison ignores case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A number given as a JSON integer or as text ("0x4B", "75").
bool Number(const json& value, uint64_t limit, uint64_t& out) {
  // Only non-negative JSON integers pass; negative integers and floats are refused. Text is read
  // with base 0, so "0x4B" is hex, "075" octal and "75" decimal.
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text.empty()) return false;
    size_t used = 0;
    try {
      out = std::stoull(text, &used, 0);
    } catch (...) {
      return false;
    }
    // Trailing characters are refused, for example "12ms" stops after two of its four characters.
    if (used != text.size()) return false;
  } else {
    return false;
  }
  // The limit is inclusive: "0xFF" passes a limit of 0xFF, "0x100" does not.
  return out <= limit;
}

class RuleReader {
 public:
  // Errors are labelled with the rule's position counted from 1, so the first element of "rules"
  // reports as "rule 1".
  RuleReader(const json& object, size_t index) : object_(object), where_("rule " + std::to_string(index + 1)) {}

  bool Read(FaultRule& rule, std::string& error) {
    if (!object_.is_object()) return Fail(error, "is not an object");
    // Unknown keys are checked before anything else, so a misspelt field fails the plan instead of
    // being ignored.
    for (const auto& item : object_.items()) {
      static const char* const kKeys[] = {"port", "mode", "code", "subsystem", "nv_item",
                                          "address", "command", "nth", "times", "action",
                                          "delay_ms", "gap_ms", "split_at", "error_code",
                                          "nv_status", "size", "reason", "stall_ms", "away_ms",
                                          "after_ms"};
      if (std::none_of(std::begin(kKeys), std::end(kKeys),
                       [&](const char* k) { return item.key() == k; }))
        return Fail(error, "has an unknown field \"" + item.key() + "\"");
    }
    std::string text;
    // String reports false both for an absent key and for a non-string value, and in either case
    // the default port Diag stays.
    if (String("port", text)) {
      if (text == "at") rule.port = SimPort::At;
      else if (text == "diag") rule.port = SimPort::Diag;
      else return Fail(error, "port must be \"at\" or \"diag\"");
    }
    if (String("mode", text)) {
      auto mode = std::find_if(std::begin(kModes), std::end(kModes),
                               [&](const ModeName& m) { return text == m.name; });
      if (mode == std::end(kModes))
        return Fail(error, "mode \"" + text +
                               "\" is not modelled (only \"firmware\", \"downloader\", \"stream\")");
      rule.mode = mode->mode;
    }
    // The action is the only required field.
    if (!String("action", text)) return Fail(error, "needs an action");
    auto action = std::find_if(std::begin(kActions), std::end(kActions),
                               [&](const ActionName& a) { return text == a.name; });
    if (action == std::end(kActions)) return Fail(error, "has an unknown action \"" + text + "\"");
    rule.action = action->action;
    String("command", rule.command);
    // Upper-cased once here, so Matches only has to upper-case the request's text.
    rule.command = Upper(rule.command);

    // The ok chain stops at the first bad number, and because Num records its key in bad_ before
    // parsing, the message names that key: "code": "0x1FF" gives "rule 1 has a bad number in
    // \"code\"".
    uint64_t n = 0;
    bool ok = true;
    if (Has("code") && (ok = Num("code", 0xFF, n))) rule.code = static_cast<int>(n);
    if (ok && Has("subsystem") && (ok = Num("subsystem", 0xFF, n))) rule.subsystem = static_cast<int>(n);
    if (ok && Has("nv_item") && (ok = Num("nv_item", 0xFFFF, n))) rule.nv_item = static_cast<int>(n);
    if (ok && Has("address") && (ok = Num("address", 0xFFFFFFFF, n))) rule.address = static_cast<int64_t>(n);
    if (ok && Has("nth") && (ok = Num("nth", UINT32_MAX, n))) rule.nth = static_cast<uint32_t>(n);
    // Asking for the nth request means that one alone, unless `times` says otherwise.
    if (ok && Has("nth")) rule.times = 1;
    if (ok && Has("times") && (ok = Num("times", UINT32_MAX, n))) rule.times = static_cast<uint32_t>(n);
    if (ok && Has("delay_ms") && (ok = Num("delay_ms", 600000, n))) rule.delay_ms = static_cast<uint32_t>(n);
    // Parsed rules default to a 100 ms gap, not the struct's 0; a gap_ms field overrides it.
    rule.gap_ms = 100;
    if (ok && Has("gap_ms") && (ok = Num("gap_ms", 600000, n))) rule.gap_ms = static_cast<uint32_t>(n);
    if (ok && Has("split_at") && (ok = Num("split_at", 65535, n))) rule.split_at = static_cast<uint32_t>(n);
    if (ok && Has("error_code") && (ok = Num("error_code", 0xFF, n))) rule.error_code = static_cast<uint8_t>(n);
    if (ok && Has("nv_status") && (ok = Num("nv_status", 0xFFFF, n))) rule.nv_status = static_cast<uint16_t>(n);
    if (ok && Has("size") && (ok = Num("size", 65536, n))) rule.size = static_cast<uint32_t>(n);
    if (ok && Has("reason") && (ok = Num("reason", UINT32_MAX, n))) rule.reason = static_cast<uint32_t>(n);
    if (ok && Has("stall_ms") && (ok = Num("stall_ms", 600000, n))) rule.stall_ms = static_cast<uint32_t>(n);
    // A cut power stays off until the stick is told to power on, unless `away_ms` says.
    if (rule.action == FaultAction::PowerOff) rule.away_ms = 0;
    if (ok && Has("away_ms") && (ok = Num("away_ms", 600000, n))) rule.away_ms = static_cast<uint32_t>(n);
    if (ok && Has("after_ms") && (ok = Num("after_ms", 600000, n))) rule.after_ms = static_cast<uint32_t>(n);
    // All number errors end here with the key left in bad_; cross-field rules follow only once
    // every value is read.
    if (!ok) return Fail(error, "has a bad number in \"" + bad_ + "\"");
    return Check(rule, error);
  }

 private:
  bool Has(const char* key) const { return object_.contains(key); }
  bool String(const char* key, std::string& out) {
    if (!Has(key)) return false;
    if (!object_[key].is_string()) return false;
    out = object_[key].get<std::string>();
    return true;
  }
  // bad_ is set before parsing so that it names the key whose value failed.
  bool Num(const char* key, uint64_t limit, uint64_t& out) {
    bad_ = key;
    return Number(object_[key], limit, out);
  }
  bool Fail(std::string& error, const std::string& what) {
    error = where_ + " " + what;
    return false;
  }

  // Cross-field rules, applied after every value is read; the first one broken becomes the error.
  bool Check(const FaultRule& rule, std::string& error) {
    // Match counts occurrences from 1, so nth 0 has no meaning and is refused.
    if (rule.nth == 0) return Fail(error, "counts from nth 1");
    // Fields that only a DIAG request carries; any of them on an AT rule is refused below.
    const bool diag_only =
        rule.code >= 0 || rule.subsystem >= 0 || rule.nv_item >= 0 || rule.address >= 0;
    // The AT port takes only the actions listed here; every other action, including the default
    // set by the struct, is refused for it.
    if (rule.port == SimPort::At) {
      if (diag_only) return Fail(error, "matches the AT port by \"command\" only");
      switch (rule.action) {
        case FaultAction::NoReply: case FaultAction::Ignore:
        case FaultAction::Split: case FaultAction::Delay:
        case FaultAction::Vanish: case FaultAction::Gone:
        case FaultAction::PowerOff: break;
        default: return Fail(error, "has an action that the AT port cannot take");
      }
    }
    // A subsystem with no code is allowed; Matches then still requires the request's code to be
    // 0x4B.
    if (rule.subsystem >= 0 && rule.code >= 0 && rule.code != kSubsystem)
      return Fail(error, "matches a subsystem only with code 0x4B");
    if (rule.nv_item >= 0 && rule.code >= 0 && rule.code != kNvRead && rule.code != kNvWrite)
      return Fail(error, "matches an NV item only with code 0x26 or 0x27");
    if (rule.address >= 0 && rule.code >= 0 && rule.code != kBootWrite && rule.code != kStreamWrite)
      return Fail(error, "matches an address only with code 0x0F or 0x07");
    // Mode 0 is the firmware; a rule with no mode (-1) may still match an address.
    if (rule.address >= 0 && rule.mode == 0)
      return Fail(error, "matches an address, which only the boot downloader's and the flash "
                         "programmer's writes carry");
    // Both an exact mode and an exact code are needed, so a late refusal with no code (-1) is
    // refused.
    if (rule.action == FaultAction::LateRefusal &&
        (rule.mode != kStreamMode || (rule.code != kStreamWrite && rule.code != kStreamClose)))
      return Fail(error, "gives a late refusal to stream writes and closes only: it needs "
                         "mode \"stream\" and code 0x07 or 0x15");
    // This tests presence, not value: even "after_ms": 1, the default, is refused on any other
    // action.
    if (Has("after_ms") && rule.action != FaultAction::LateRefusal)
      return Fail(error, "has \"after_ms\", which only a late refusal takes");
    // An NV status needs either an NV item or one of the two NV codes to pick its requests.
    if (rule.action == FaultAction::NvStatus && rule.nv_item < 0 && rule.code != kNvRead &&
        rule.code != kNvWrite)
      return Fail(error, "gives an NV status to requests that are not NV reads or writes");
    const bool outside_firmware = rule.action == FaultAction::Nak ||
                                  rule.action == FaultAction::StreamError ||
                                  rule.action == FaultAction::TwoFrames ||
                                  rule.action == FaultAction::LateRefusal;
    // A rule with no mode (-1) passes here, since it can still meet the boot downloader or the
    // flash programmer.
    if (outside_firmware && (rule.port == SimPort::At || rule.mode == 0))
      return Fail(error, "has an action that only the boot downloader or flash programmer takes");
    if (rule.action == FaultAction::Nak && rule.mode == 2)
      return Fail(error, "gives a negative acknowledge, which the flash programmer does not send");
    if (rule.action == FaultAction::StreamError && rule.mode == 1)
      return Fail(error, "gives a streaming error, which the boot downloader does not send");
    // The default size of 1100 passes; 1024 itself is refused.
    if (rule.action == FaultAction::Oversize && rule.size <= kHostReplyLimit)
      return Fail(error, "needs a size above 1024");
    // The default 1100 is not enough for Cut: the field must be present and at least 1.
    if (rule.action == FaultAction::Cut && (!Has("size") || rule.size == 0))
      return Fail(error, "needs the size of the packet it keeps, at least 1");
    return true;
  }

  const json& object_;
  std::string where_;
  std::string bad_;
};

bool Matches(const FaultRule& rule, const FaultRequest& request) {
  if (rule.port != request.port) return false;
  if (rule.mode >= 0 && rule.mode != request.mode) return false;
  // A command rule matches only text requests (code -1), on the whole upper-cased line, and
  // returns at once, so its code, subsystem, NV item and address are never consulted.
  if (!rule.command.empty()) return request.code < 0 && Upper(request.text) == rule.command;
  if (rule.code >= 0 && rule.code != request.code) return false;
  // A subsystem rule needs a 0x4B request even when the rule gives no code.
  if (rule.subsystem >= 0 && (request.code != kSubsystem || rule.subsystem != request.subsystem))
    return false;
  if (rule.nv_item >= 0 && rule.nv_item != request.nv_item) return false;
  if (rule.address >= 0 && rule.address != request.address) return false;
  return true;
}

}  // namespace

// With exceptions off, malformed JSON yields a discarded value instead of throwing.
bool FaultPlan::Parse(const std::string& text, FaultPlan& plan, std::string& error) {
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    error = "the fault plan is not valid JSON";
    return false;
  }
  // Extra top-level fields are refused: the object must hold "rules" and nothing else.
  if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array() ||
      document.size() != 1) {
    error = "the fault plan must be an object with one field, \"rules\", a list";
    return false;
  }
  // Rules are built into a local plan, so on any error the caller's plan is left unchanged;
  // reading stops at the first bad rule.
  FaultPlan parsed;
  const json& rules = document["rules"];
  for (size_t i = 0; i < rules.size(); ++i) {
    FaultRule rule;
    if (!RuleReader(rules[i], i).Read(rule, error)) return false;
    parsed.rules_.push_back(std::move(rule));
  }
  plan = std::move(parsed);
  return true;
}

bool FaultPlan::Load(const std::string& path, FaultPlan& plan, std::string& error) {
  std::error_code ec;
  // The error code is not examined; if the check itself fails, the open below reports the problem.
  if (std::filesystem::is_directory(path, ec)) {
    error = "the fault plan " + path + " is a directory";
    return false;
  }
  // errno is cleared first, so strerror text is appended only when the failed open set it.
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the fault plan " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), plan, error);
}

// Every matching rule counts the request, even after an earlier rule has been chosen, so each seen
// stays a true count; only the first rule that is due acts and increments acted.
const FaultRule* FaultPlan::Match(const FaultRequest& request) {
  const FaultRule* chosen = nullptr;
  for (FaultRule& rule : rules_) {
    if (!Matches(rule, request)) continue;
    const uint32_t occurrence = ++rule.seen;
    // The subtraction cannot wrap because occurrence >= nth is tested first. With nth 2 and times
    // 3, occurrences 2, 3 and 4 are due (differences 0, 1, 2) and the fifth is not.
    const bool due = occurrence >= rule.nth &&
                     (rule.times == 0 || occurrence - rule.nth < rule.times);
    if (due && !chosen) {
      chosen = &rule;
      ++rule.acted;
    }
  }
  return chosen;
}

std::vector<Emission> Schedule(std::vector<uint8_t> bytes, uint32_t delay_ms,
                               const FaultRule* fault) {
  // The rule's delay adds to the caller's for every action, not only for Delay.
  if (fault) delay_ms += fault->delay_ms;
  // A reply of one byte or none cannot split and leaves as a single emission.
  if (fault && fault->action == FaultAction::Split && bytes.size() > 1) {
    // Clamped so the tail keeps at least one byte. For 10 bytes, split_at 20 gives 9 + 1, split_at
    // 0 gives 5 + 5; for 3 bytes, split_at 0 gives 1 + 2.
    size_t first = fault->split_at ? std::min<size_t>(fault->split_at, bytes.size() - 1)
                                    : bytes.size() / 2;
    Emission head{delay_ms, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(first))};
    // Both bursts carry the same delay; only the tail gets the rule's gap_ms as its third field.
    Emission tail{delay_ms, std::vector<uint8_t>(bytes.begin() + static_cast<long>(first), bytes.end()),
                  fault->gap_ms};
    return {std::move(head), std::move(tail)};
  }
  std::vector<Emission> out;
  out.push_back(Emission{delay_ms, std::move(bytes)});
  return out;
}

// Reverse lookup in kActions; "?" only for a value the table lacks.
const char* FaultActionName(FaultAction action) {
  for (const ActionName& a : kActions)
    if (a.action == action) return a.name;
  return "?";
}

}  // namespace flotilla::sim

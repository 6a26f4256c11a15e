// The Windows serial device: overlapped I/O only to bound every wait; reads never block.
#include "platform/win32/com_port.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/wide_text.h"

namespace flotilla::platform {
namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;  // 0x0F
constexpr DWORD kPurgeTransmit = PURGE_TXABORT | PURGE_TXCLEAR;                              // 0x05
constexpr DWORD kQueueBytes = 4096;
constexpr DWORD kEventMask = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK;  // 0x78
constexpr DWORD kWriteWaitMs = 10000;
constexpr DWORD kReadWaitMs = 2000;

}  // namespace

Win32SerialPort::Win32SerialPort()
    : handle_(nullptr), read_event_(nullptr), write_event_(nullptr), open_(0) {
  std::memset(&read_overlapped_, 0, sizeof read_overlapped_);
  std::memset(&write_overlapped_, 0, sizeof write_overlapped_);
}

Win32SerialPort::~Win32SerialPort() { Close(); }

void Win32SerialPort::ReleaseHandles() {
  if (read_event_) CloseHandle(read_event_);
  if (write_event_) CloseHandle(write_event_);
  if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  read_event_ = write_event_ = nullptr;
  read_overlapped_.hEvent = write_overlapped_.hEvent = nullptr;
  handle_ = nullptr;
  held_count_ = 0;
}

bool Win32SerialPort::Open(int port, uint32_t baud, int data_bits, int stop_bits) {
  if (open_) return true;  // an open port keeps its settings; a new baud rate needs Close
  open_failure_.clear();

  // "\\.\" reaches COM10 and above, which the plain "COMn" names do not.
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", port);
  HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    const DWORD error = GetLastError();
    // A COM port opens for one owner at a time; another owner is what "access denied" means.
    open_failure_ = error == ERROR_ACCESS_DENIED ? "in use by another program (" + SystemErrorText(error) + ")"
                                                 : SystemErrorText(error);
    return false;
  }
  handle_ = handle;

  // All-ones read interval and multiplier with a constant: a read returns at once with
  // whatever is queued.
  COMMTIMEOUTS timeouts;
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 30000;
  timeouts.WriteTotalTimeoutMultiplier = 1;
  timeouts.WriteTotalTimeoutConstant = 50;

  std::memset(&read_overlapped_, 0, sizeof read_overlapped_);
  std::memset(&write_overlapped_, 0, sizeof write_overlapped_);
  read_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  write_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  read_overlapped_.hEvent = read_event_;
  write_overlapped_.hEvent = write_event_;

  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  char mode[64];
  std::snprintf(mode, sizeof mode, "COM%d: %d, n, %d, %d", port, static_cast<int>(baud), data_bits,
                stop_bits);
  (void)GetCommState(handle_, &dcb);
  (void)BuildCommDCBA(mode, &dcb);

  bool configured = SetCommState(handle_, &dcb) && SetupComm(handle_, kQueueBytes, kQueueBytes) &&
                    SetCommMask(handle_, kEventMask) && SetCommTimeouts(handle_, &timeouts) &&
                    read_event_ != nullptr && write_event_ != nullptr;
  if (!configured) {
    const DWORD error = GetLastError();
    open_failure_ = "not a serial port, or it refused the settings (" + SystemErrorText(error) + ")";
    ReleaseHandles();
    return false;
  }
  open_ = 1;
  PurgeComm(handle_, kPurgeAll);
  return true;
}

bool Win32SerialPort::Close() {
  if (!open_ || handle_ == nullptr) return true;
  PurgeComm(handle_, kPurgeAll);
  ReleaseHandles();
  open_ = 0;
  return true;
}

uint32_t Win32SerialPort::Write(const uint8_t* data, uint32_t count) {
  return WriteAfterPurge(kPurgeAll, data, count);
}

uint32_t Win32SerialPort::WriteStream(const uint8_t* data, uint32_t count) {
  return WriteAfterPurge(kPurgeTransmit, data, count);
}

uint32_t Win32SerialPort::WriteAfterPurge(DWORD purge_flags, const uint8_t* data, uint32_t count) {
  if (!open_) return 0;
  PurgeComm(handle_, purge_flags);
  if (purge_flags & PURGE_RXCLEAR) held_count_ = 0;  // held input is input all the same
  ResetEvent(write_event_);
  DWORD written = 0;
  if (WriteFile(handle_, data, count, &written, &write_overlapped_)) return written;
  if (GetLastError() != ERROR_IO_PENDING) return written;
  if (WaitForSingleObject(write_event_, kWriteWaitMs) != WAIT_OBJECT_0) {
    // Not sent within the bound: abandon the write so the record is free for the next one.
    CancelIo(handle_);
    GetOverlappedResult(handle_, &write_overlapped_, &written, TRUE);
    return 0;
  }
  written = 0;
  if (!GetOverlappedResult(handle_, &write_overlapped_, &written, FALSE)) return 0;
  return written;
}

uint32_t Win32SerialPort::DriverQueue() {
  DWORD errors = 0;
  COMSTAT status;
  std::memset(&status, 0, sizeof status);
  if (!ClearCommError(handle_, &errors, &status)) return 0;
  return status.cbInQue;
}

uint32_t Win32SerialPort::BytesWaiting() {
  if (!open_) return 0;
  return held_count_ + DriverQueue();
}

// Windows offers no wait on a COM port for "readable" that leaves the bytes queued; a pending
// read is the wait that ends the moment a byte comes and can be bounded and cancelled. With the
// port's time-outs a read returns at once with what is queued, and waits for the first byte
// when nothing is. What such a read takes is held here and handed on first by Read, so the
// caller sees the same bytes in the same order as without the wait.
bool Win32SerialPort::WaitForInput(uint32_t have, uint32_t ms) {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const LONGLONG deadline = now.QuadPart + frequency.QuadPart * ms / 1000;
  auto left_ms = [&]() -> DWORD {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    if (t.QuadPart >= deadline) return 0;
    return static_cast<DWORD>((deadline - t.QuadPart) * 1000 / frequency.QuadPart + 1);
  };
  if (!open_) {
    ::Sleep(ms);
    return false;
  }
  for (;;) {
    const DWORD queued = DriverQueue();
    if (held_count_ + queued > have) return true;
    const DWORD left = left_ms();
    if (left == 0) return false;
    const DWORD room = kHeldCapacity - held_count_;
    if (room == 0) {  // all held already: only the count can tell more came
      ::Sleep(1);
      continue;
    }
    const DWORD wanted = queued == 0 ? 1 : (queued < room ? queued : room);
    ResetEvent(read_event_);
    DWORD got = 0;
    if (ReadFile(handle_, held_ + held_count_, wanted, &got, &read_overlapped_)) {
      held_count_ += got <= wanted ? got : 0;
      if (got == 0) ::Sleep(1);  // a read that ends empty at once must not become a spin
      continue;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
      // A port that has gone away: wait the rest out, as a silent one would be waited for.
      ::Sleep(left);
      return false;
    }
    if (WaitForSingleObject(read_event_, left) != WAIT_OBJECT_0) CancelIo(handle_);
    got = 0;
    GetOverlappedResult(handle_, &read_overlapped_, &got, TRUE);
    held_count_ += got <= wanted ? got : 0;
  }
}

uint32_t Win32SerialPort::Read(uint8_t* buffer, uint32_t limit) {
  if (!open_ || limit == 0) return 0;
  const DWORD from_held = held_count_ < limit ? held_count_ : limit;
  if (from_held) {
    std::memcpy(buffer, held_, from_held);
    std::memmove(held_, held_ + from_held, held_count_ - from_held);
    held_count_ -= from_held;
    return from_held + Read(buffer + from_held, limit - from_held);
  }
  uint32_t queued = DriverQueue();
  if (queued == 0) return 0;
  DWORD wanted = queued < limit ? queued : limit;
  ResetEvent(read_event_);
  DWORD got = 0;
  if (ReadFile(handle_, buffer, wanted, &got, &read_overlapped_)) return got;
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  if (WaitForSingleObject(read_event_, kReadWaitMs) != WAIT_OBJECT_0) {
    // The buffer must not be written after we return: cancel and settle the read. Bytes that
    // arrived before the cancel took effect are in the buffer and gone from the driver, so
    // they are handed on rather than lost.
    CancelIo(handle_);
    got = 0;
    GetOverlappedResult(handle_, &read_overlapped_, &got, TRUE);
    return got <= wanted ? got : 0;
  }
  got = 0;
  if (!GetOverlappedResult(handle_, &read_overlapped_, &got, FALSE)) return 0;
  return got;
}

}  // namespace flotilla::platform

// The Windows serial device: a COM port opened for overlapped I/O.
#pragma once

#include <windows.h>

#include <string>

#include "platform/serial_device.h"

namespace flotilla::platform {

class Win32SerialPort : public SerialDevice {
 public:
  Win32SerialPort();
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  bool Open(int port, uint32_t baud, int data_bits, int stop_bits) override;
  bool Close() override;
  uint32_t Write(const uint8_t* data, uint32_t count) override;
  uint32_t WriteStream(const uint8_t* data, uint32_t count) override;
  uint32_t BytesWaiting() override;
  bool WaitForInput(uint32_t have, uint32_t ms) override;
  uint32_t Read(uint8_t* buffer, uint32_t limit) override;
  bool IsOpen() const override { return open_ != 0; }
  std::string OpenFailure() const override { return open_failure_; }

  // The OS handle while open, for callers that need to inspect the port's state.
  HANDLE native_handle() const { return handle_; }

 private:
  uint32_t WriteAfterPurge(DWORD purge_flags, const uint8_t* data, uint32_t count);
  void ReleaseHandles();
  uint32_t DriverQueue();

  // Bytes a wait for input took from the driver, handed on before the driver's own (see
  // WaitForInput); as large as the driver's input queue.
  static constexpr DWORD kHeldCapacity = 4096;
  uint8_t held_[kHeldCapacity];
  DWORD held_count_ = 0;

  HANDLE handle_;
  OVERLAPPED read_overlapped_;
  HANDLE read_event_;
  OVERLAPPED write_overlapped_;
  HANDLE write_event_;
  int open_;
  std::string open_failure_;  // why the last Open failed; empty after a successful one
};

class Win32SerialFactory : public SerialDeviceFactory {
 public:
  std::unique_ptr<SerialDevice> CreateSerialDevice() override {
    return std::make_unique<Win32SerialPort>();
  }
};

}  // namespace flotilla::platform

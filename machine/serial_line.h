// One serial line behind a COM port: a host device, or a simulated line in
// tests.  The PC's UART model and FOSSIL driver sit on top of it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Why a serial line did not open.
enum class LineFailure {
  kNone,
  kInUse,         // another program holds it; it may be free later
  kMissing,       // no such device
  kNoPermission,  // the user may not open it
  kOther,         // e.g. the device is no serial line
};
struct LineOpenError {
  LineFailure kind = LineFailure::kNone;
  std::string device;  // the path tried, empty when there is none
  std::string reason;  // the system's words for it
};

// One serial line: a host device driven with termios, or a simulated line
// in tests.  The UART model and the FOSSIL driver sit on top of it.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Opens the device; false when it cannot be opened (missing, or in use by
  // another program).
  virtual bool Open() = 0;
  // Lets the device go; DTR is left as it is (the FOSSIL's deinit keeps
  // the modem on line, the UART drops DTR through MCR before it lets go).
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Line rate in bits per second and the frame (data bits 5-8, parity
  // 'N'/'O'/'E', stop bits 1-2).
  virtual void SetLine(std::int32_t rate, int data_bits, char parity, int stop_bits) = 0;
  // Queues a byte for sending; false when the line cannot take it now.
  virtual bool Write(std::uint8_t byte) = 0;
  // Takes up to max received bytes without waiting; returns the count.
  virtual int Read(std::uint8_t* buffer, int max) = 0;
  virtual int BytesWaiting() = 0;
  virtual int OutputPending() = 0;
  virtual void Drain() = 0;
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual bool Carrier() = 0;
  virtual bool ClearToSend() = 0;
  // Called at every safe point: lets a simulated far end run.
  virtual void Tick() {}
  // A descriptor to wait on for received bytes, or -1.
  virtual int Fd() const { return -1; }
  // Why the last Open failed.
  virtual LineOpenError OpenError() const { return {LineFailure::kOther, "", ""}; }
  // The device has gone away while open (unplugged, the far end of a pty
  // closed): nothing will ever pass this descriptor again.
  virtual bool Lost() { return false; }
};

}  // namespace platform

// The PC behind the system's serial code: registers and INT calls, port I/O
// with 16550A UARTs at 3F8h/2F8h/3E8h/2E8h and the 8259A at 20h/21h,
// interrupt vectors, and the serial lines behind the ports.
//
// INT 14h is the FOSSIL driver when one is installed (the host machine has
// one), else the BIOS serial service.  INT 21h AX=2B01h answers as plain DOS
// (no DESQview); INT 2Fh AX=1680h answers AL=0 and gives the processor away;
// INT 15h AX=1000h gives the processor away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Machine;

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::uint16_t si = 0, di = 0, bp = 0, ds = 0, es = 0, flags = 0;

  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
  void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(bx & 0xFF); }
  void set_bh(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0x00FF) | (v << 8)); }
  void set_bl(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0xFF00) | v); }
  std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
  std::uint8_t cl() const { return static_cast<std::uint8_t>(cx & 0xFF); }
  void set_ch(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0x00FF) | (v << 8)); }
  void set_cl(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0xFF00) | v); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t dl() const { return static_cast<std::uint8_t>(dx & 0xFF); }
};

// An interrupt vector: the handler the CPU would jump to.  A null handler is
// the machine's own (the BIOS/DOS default).  Vectors compare by value, so a
// saved vector can be checked after it was put back.
struct InterruptVector {
  void (*handler)(void* context) = nullptr;
  void* context = nullptr;
  bool operator==(const InterruptVector&) const = default;
};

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

class Pc {
 public:
  explicit Pc(Machine& machine);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // Attaches a line to COM n (1-based).  A UART exists at COM1..COM4 only
  // where a line is attached; the FOSSIL driver serves any attached port.
  void AttachLine(int com, std::unique_ptr<SerialLine> line);
  SerialLine* Line(int com);
  // Why COM n did not open at the last attempt.
  LineOpenError OpenError(int com);
  // For tests: COM n (1..4) with an 8250/16450 UART, which has no FIFO
  // (every port has a 16550A otherwise).
  void SetUartFifo(int com, bool has_fifo);
  // For the host: makes the line for COM n on first use (COMn in the
  // program's directory, else /dev/ttyS(n-1)).
  std::function<std::unique_ptr<SerialLine>(int com)> line_factory;

  bool fossil_installed = false;

  void Intr(std::uint8_t n, Registers& regs);
  std::uint8_t PortIn(std::uint16_t port);
  void PortOut(std::uint16_t port, std::uint8_t value);
  InterruptVector GetIntVec(std::uint8_t n) const;
  void SetIntVec(std::uint8_t n, InterruptVector vector);
  void DisableInterrupts() { interrupts_enabled_ = false; }
  void EnableInterrupts() { interrupts_enabled_ = true; }
  bool InterruptsEnabled() const { return interrupts_enabled_; }

  // Safe point: lines move bytes into the UARTs, pending IRQs whose line is
  // unmasked and not in service run their vector's handler.
  void Service();
  // The descriptors of the open lines; with only_empty, those of lines
  // without received bytes waiting (a pause that leaves them for later).
  std::vector<int> InputFds(bool only_empty = true) const;
  // A safe point would change something without any new input (received
  // bytes whose FIFO time-out is still to come, bytes a line could not take
  // yet): an idle poll must not sleep long.
  bool ServicePending() const;
  // Received bytes the program may not have looked at yet: bytes waiting
  // in a line the FOSSIL driver holds, or bytes a UART took in at a safe
  // point since the last call.  A loop that tests for input must look
  // again, not sleep.
  bool TakeInputDelivered();

  // For tests: every port access in order, as (port, value, is_write).
  struct PortAccess {
    std::uint16_t port;
    std::uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
  };
  bool record_port_accesses = false;
  std::vector<PortAccess> port_log;
  // For tests: every INT call in order, with the registers it was given.
  bool record_interrupts = false;
  std::vector<std::pair<std::uint8_t, Registers>> interrupt_log;

  std::uint8_t pic_mask() const;
  std::uint8_t pic_in_service() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Machine& machine_;
  bool interrupts_enabled_ = true;
};

}  // namespace platform

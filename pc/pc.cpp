#include "pc/pc.h"

#include <map>

#include "pc/fossil.h"
#include "machine/machine.h"
#include "pc/pic8259.h"
#include "pc/uart16550.h"

namespace platform {

namespace {

struct UartSlot {
  std::uint16_t base;
  int irq;
};
// COM1..COM4 as the PC wires them.
constexpr UartSlot kUarts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

constexpr std::uint8_t kModemControlOutputs =
    Uart16550::kMcrDtr | Uart16550::kMcrRts | Uart16550::kMcrOut2;

}  // namespace

// One COM port: the line behind it and who holds the line open.  The UART
// takes the line at its first register access (that is how a program
// finds out whether the port is there) and lets it go when the program
// switches DTR, RTS and OUT2 off, as a closed port is left; it takes it
// again when they come back on.  The FOSSIL driver holds it from 04h to 05h.
struct ComPort {
  std::unique_ptr<SerialLine> line;
  bool fossil_holds = false;
  bool uart_holds = false;
  // The UART was used and let go: its registers answer without the line.
  bool uart_released = false;
  // When the line last refused to open: the program's wait count and the
  // monotonic millisecond then (-1 when it did not refuse).  A program
  // probes a port with a burst of work that lets no time pass on its own
  // account (the FOSSIL driver's initialise, then the UART's registers);
  // the host is asked once per burst, not at every step (a busy line
  // costs a lock file or lock table look each time).
  std::uint64_t refused_at_wait = 0;
  std::int64_t refused_at_ms = -1;
};

struct Pc::Impl final : FossilPorts {
  Impl(Pc& owner, Machine& m) : pc(owner), machine(m) {}
  bool input_delivered = false;  // a UART took bytes in since TakeInputDelivered

  Pc& pc;
  Machine& machine;
  InterruptVector vectors[256];
  Pic8259 pic;
  Uart16550 uarts[4];
  std::map<int, ComPort> ports;
  FossilDriver fossil{*this};
  bool servicing = false;

  ComPort& Port(int com) { return ports[com]; }

  bool LineLost(int com) {
    auto found = ports.find(com);
    return found != ports.end() && found->second.line && found->second.line->IsOpen() &&
           found->second.line->Lost();
  }

  // A refusal answers for the rest of its burst: until the program next
  // gives the processor away, so the next probe asks the host again and
  // takes the port the moment it is free.  A program that looked at the
  // registers in a loop without ever waiting is asked for again after
  // kRefusalHoldsMs all the same.
  static constexpr std::int64_t kRefusalHoldsMs = 100;
  bool Claim(ComPort& port) {
    if (port.line->IsOpen()) return true;
    const std::int64_t now = machine.clock().MonotonicMs();
    const std::uint64_t waits = machine.WaitsSoFar();
    if (port.refused_at_ms >= 0 && port.refused_at_wait == waits &&
        now - port.refused_at_ms < kRefusalHoldsMs) {
      return false;
    }
    if (port.line->Open()) {
      port.refused_at_ms = -1;
      return true;
    }
    port.refused_at_wait = waits;
    port.refused_at_ms = now;
    return false;
  }
  void LetGo(ComPort& port) {
    if (!port.fossil_holds && !port.uart_holds && port.line->IsOpen()) port.line->Close();
  }

  // The UART at COM n when it is there: only where a line is attached and
  // opens.  Null otherwise, and the port's addresses read FFh.
  Uart16550* PresentUart(int com) {
    SerialLine* line = pc.Line(com);
    if (line == nullptr) return nullptr;
    ComPort& port = Port(com);
    Uart16550& uart = uarts[com - 1];
    if (port.uart_holds || port.uart_released) return &uart;
    if (!Claim(port)) return nullptr;
    port.uart_holds = true;
    uart.Connect(line);
    return &uart;
  }

  void WriteModemControl(int com, Uart16550& uart, std::uint8_t value) {
    ComPort& port = Port(com);
    const bool outputs_on = (value & kModemControlOutputs) != 0;
    if (outputs_on && !port.uart_holds && Claim(port)) {
      port.uart_holds = true;
      port.uart_released = false;
      uart.Connect(port.line.get());
    }
    uart.Write(Uart16550::kMcr, value);
    if (!outputs_on && port.uart_holds) {
      uart.Connect(nullptr);
      port.uart_holds = false;
      port.uart_released = true;
      LetGo(port);
    }
  }

  // FossilPorts
  SerialLine* ClaimForFossil(int port_index) override {
    SerialLine* line = pc.Line(port_index + 1);
    if (line == nullptr) return nullptr;
    ComPort& port = Port(port_index + 1);
    if (!Claim(port)) return nullptr;
    port.fossil_holds = true;
    return line;
  }
  void ReleaseFromFossil(int port_index) override {
    auto found = ports.find(port_index + 1);
    if (found == ports.end() || !found->second.line) return;
    found->second.fossil_holds = false;
    LetGo(found->second);
  }
  SerialLine* FossilLine(int port_index) override {
    auto found = ports.find(port_index + 1);
    if (found == ports.end() || !found->second.fossil_holds) return nullptr;
    return found->second.line.get();
  }
  void GiveProcessorAway() override { machine.Idle(); }
  std::int64_t NowMs() override { return machine.clock().MonotonicMs(); }

  // INT 14h without a FOSSIL driver: the BIOS serial service.  Only its
  // status call is provided: AH = line status, AL = modem status, read
  // from the UART of port DX as the BIOS does (so the reads clear the
  // error and delta bits).  A port without a UART answers time-out (AH = 80h).
  void BiosSerial(Registers& regs) {
    if (regs.ah() != 0x03) return;
    Uart16550* uart = regs.dx < 4 ? PresentUart(regs.dx + 1) : nullptr;
    if (uart == nullptr || LineLost(regs.dx + 1)) {
      regs.ax = 0x8000;
      return;
    }
    const std::uint8_t lsr = uart->Read(Uart16550::kLsr);
    const std::uint8_t msr = uart->Read(Uart16550::kMsr);
    regs.ax = static_cast<std::uint16_t>((lsr << 8) | msr);
  }

  // INT 21h: only the set-date call, which a DESQview test abuses with an
  // impossible date.  The date is checked as DOS checks it; a valid one
  // is not carried out, since the machine's clock is the host's.
  static void Dos(Registers& regs) {
    if (regs.ah() != 0x2B) return;
    const int year = regs.cx, month = regs.dh(), day = regs.dl();
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool valid = year >= 1980 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 &&
                 day <= kDays[month - 1];
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (valid && month == 2 && day == 29 && !leap) valid = false;
    regs.set_al(valid ? 0x00 : 0xFF);
  }
};

Pc::Pc(Machine& machine) : impl_(std::make_unique<Impl>(*this, machine)), machine_(machine) {}

Pc::~Pc() = default;

Pc& AttachPc(Machine& machine) {
  auto pc = std::make_unique<Pc>(machine);
  Pc& attached = *pc;
  machine.AttachHardware(std::move(pc));
  return attached;
}

// The machine knows its hardware only as Hardware; the PC is the only kind
// there is, and only code that links the PC asks for it.
Pc& Machine::pc() { return static_cast<Pc&>(*hardware_); }

void Pc::AttachLine(int com, std::unique_ptr<SerialLine> line) {
  if (com < 1) return;
  ComPort& port = impl_->Port(com);
  if (com <= 4) impl_->uarts[com - 1].Connect(nullptr);
  port = ComPort{};
  port.line = std::move(line);
}

SerialLine* Pc::Line(int com) {
  if (com < 1) return nullptr;
  ComPort& port = impl_->Port(com);
  if (!port.line && line_factory) port.line = line_factory(com);
  return port.line.get();
}

LineOpenError Pc::OpenError(int com) {
  SerialLine* line = Line(com);
  if (line == nullptr) return {LineFailure::kMissing, "", "no serial line on this port"};
  return line->OpenError();
}

void Pc::SetUartFifo(int com, bool has_fifo) {
  if (com >= 1 && com <= 4) impl_->uarts[com - 1].set_has_fifo(has_fifo);
}

void Pc::Intr(std::uint8_t n, Registers& regs) {
  if (record_interrupts) interrupt_log.emplace_back(n, regs);
  switch (n) {
    case 0x14:
      if (fossil_installed && impl_->fossil.Call(regs)) return;
      impl_->BiosSerial(regs);
      return;
    case 0x21:
      Impl::Dos(regs);
      return;
    case 0x2F:
      // The idle call of a multitasking host: supported, and the time
      // slice goes back to the host.
      if (regs.ax == 0x1680) {
        regs.set_al(0x00);
        machine_.Idle();
      }
      return;
    case 0x15:
      if (regs.ax == 0x1000) machine_.Idle();  // DESQview's pause
      return;
    default:
      return;
  }
}

std::uint8_t Pc::PortIn(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  if (port == Pic8259::kCommandPort || port == Pic8259::kDataPort) {
    value = impl_->pic.Read(port);
  } else {
    for (int i = 0; i < 4; ++i) {
      if (port >= kUarts[i].base && port < kUarts[i].base + 8) {
        if (Uart16550* uart = impl_->PresentUart(i + 1)) {
          // A UART whose device has gone (a USB adapter pulled out) reads
          // as an empty socket.
          if (!impl_->LineLost(i + 1)) value = uart->Read(port - kUarts[i].base);
        }
        break;
      }
    }
  }
  if (record_port_accesses) port_log.push_back({port, value, false});
  return value;
}

void Pc::PortOut(std::uint16_t port, std::uint8_t value) {
  if (record_port_accesses) port_log.push_back({port, value, true});
  if (port == Pic8259::kCommandPort || port == Pic8259::kDataPort) {
    impl_->pic.Write(port, value);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    if (port >= kUarts[i].base && port < kUarts[i].base + 8) {
      Uart16550* uart = impl_->PresentUart(i + 1);
      if (uart == nullptr) return;
      const int offset = port - kUarts[i].base;
      if (offset == Uart16550::kMcr) {
        impl_->WriteModemControl(i + 1, *uart, value);
      } else {
        uart->Write(offset, value);
      }
      return;
    }
  }
}

InterruptVector Pc::GetIntVec(std::uint8_t n) const { return impl_->vectors[n]; }
void Pc::SetIntVec(std::uint8_t n, InterruptVector vector) { impl_->vectors[n] = vector; }

void Pc::Service() {
  if (impl_->servicing) return;
  impl_->servicing = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{impl_->servicing};

  for (auto& [com, port] : impl_->ports) {
    if (port.line) port.line->Tick();
  }
  std::uint8_t request_lines = 0;
  for (int i = 0; i < 4; ++i) {
    auto found = impl_->ports.find(i + 1);
    if (found == impl_->ports.end() || !found->second.uart_holds) continue;
    if (impl_->LineLost(i + 1)) continue;  // nothing comes from a device that is gone
    Uart16550& uart = impl_->uarts[i];
    uart.Service(!found->second.fossil_holds);
    if (uart.ReceivedAtService()) impl_->input_delivered = true;
    if (uart.IrqLine()) request_lines = static_cast<std::uint8_t>(request_lines | (1u << kUarts[i].irq));
  }
  impl_->pic.SetRequestLines(request_lines);

  if (!interrupts_enabled_) return;
  const int irq = impl_->pic.PendingIrq();
  if (irq < 0) return;
  const InterruptVector vector = impl_->vectors[impl_->pic.VectorFor(irq)];
  // Nobody hooked the vector: the BIOS's default handler would mask the
  // line; here the request simply stays pending.
  if (vector.handler == nullptr) return;
  impl_->pic.Acknowledge(irq);
  // The CPU clears IF on the way into a handler and IRET puts it back.
  const bool enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  struct Iret {
    bool& flag;
    bool value;
    ~Iret() { flag = value; }
  } iret{interrupts_enabled_, enabled};
  vector.handler(vector.context);
}

std::vector<int> Pc::InputFds(bool only_empty) const {
  std::vector<int> fds;
  for (const auto& [com, port] : impl_->ports) {
    // A line whose received bytes wait for the program (the FOSSIL hands
    // them out only when asked) would wake every idle poll at once; the
    // program reads them at its own pace, so only an empty line is waited on.
    // A device that has gone reports a hang-up at every wait; waiting on it
    // would not wait at all.
    if (port.line && port.line->IsOpen() && port.line->Fd() >= 0 && !port.line->Lost() &&
        (!only_empty || port.line->BytesWaiting() == 0)) {
      fds.push_back(port.line->Fd());
    }
  }
  return fds;
}

bool Pc::ServicePending() const {
  for (int i = 0; i < 4; ++i) {
    auto found = impl_->ports.find(i + 1);
    if (found == impl_->ports.end() || !found->second.uart_holds) continue;
    if (impl_->uarts[i].ServicePending(!found->second.fossil_holds)) return true;
  }
  return false;
}

bool Pc::TakeInputDelivered() {
  bool delivered = impl_->input_delivered;
  impl_->input_delivered = false;
  for (const auto& [com, port] : impl_->ports) {
    if (port.line && port.line->IsOpen() && port.fossil_holds && port.line->BytesWaiting() > 0) {
      delivered = true;
    }
  }
  return delivered;
}

std::uint8_t Pc::pic_mask() const { return impl_->pic.mask(); }
std::uint8_t Pc::pic_in_service() const { return impl_->pic.in_service(); }

}  // namespace platform

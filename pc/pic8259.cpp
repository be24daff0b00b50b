#include "pc/pic8259.h"

namespace platform {

std::uint8_t Pic8259::Read(std::uint16_t port) const {
  if (port == kDataPort) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(std::uint16_t port, std::uint8_t value) {
  if (port == kDataPort) {
    switch (icw_step_) {
      case 2:  // ICW2: vector base, low three bits ignored on x86
        vector_base_ = static_cast<std::uint8_t>(value & 0xF8);
        icw_step_ = expect_icw3_ ? 3 : (expect_icw4_ ? 4 : 0);
        return;
      case 3:  // ICW3: cascade wiring, nothing to model on a single 8259
        icw_step_ = expect_icw4_ ? 4 : 0;
        return;
      case 4:  // ICW4: 8086 mode, auto-EOI and buffering are not modelled
        icw_step_ = 0;
        return;
      default:  // OCW1: the mask register
        imr_ = value;
        return;
    }
  }
  if (value & 0x10) {
    // ICW1 starts an initialisation: the mask and the in-service register
    // are cleared and the IRR is read by default again.
    icw_step_ = 2;
    expect_icw3_ = (value & 0x02) == 0;
    expect_icw4_ = (value & 0x01) != 0;
    imr_ = 0;
    isr_ = 0;
    read_isr_ = false;
    return;
  }
  if (value & 0x08) {
    // OCW3: bit 1 set selects the register that port 20h reads.
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2
  switch (value & 0xE0) {
    case 0x20:  // non-specific EOI
      EndOfInterrupt();
      return;
    case 0x60:  // specific EOI for IRQ (value & 7)
      isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << (value & 0x07)));
      return;
    default:  // rotation commands: fixed priority is all a DOS program expects
      return;
  }
}

int Pic8259::PendingIrq() const {
  for (int irq = 0; irq < 8; ++irq) {
    const unsigned bit = 1u << irq;
    // An IRQ in service blocks itself and everything of lower priority.
    if (isr_ & bit) return -1;
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return -1;
}

void Pic8259::Acknowledge(int irq) { isr_ = static_cast<std::uint8_t>(isr_ | (1u << irq)); }

void Pic8259::EndOfInterrupt() {
  // A non-specific EOI ends the highest-priority IRQ in service.
  for (int irq = 0; irq < 8; ++irq) {
    const unsigned bit = 1u << irq;
    if (isr_ & bit) {
      isr_ = static_cast<std::uint8_t>(isr_ & ~bit);
      return;
    }
  }
}

}  // namespace platform

// The 8259A programmable interrupt controller of the PC at ports 20h/21h,
// as the BIOS leaves it: single controller, vectors 08h..0Fh, fully nested
// priority (IRQ0 highest), non-specific EOI.  Only what DOS programs touch
// is modelled: the mask register (OCW1), EOI commands (OCW2), the IRR/ISR
// read select (OCW3) and a re-initialisation through ICW1..ICW4.
#pragma once

#include <cstdint>

namespace platform {

class Pic8259 {
 public:
  static constexpr std::uint16_t kCommandPort = 0x20;
  static constexpr std::uint16_t kDataPort = 0x21;
  // IRQ 3, 4, 5 and 7 masked, the timer, keyboard, cascade and diskette
  // lines open: what a PC BIOS hands over to DOS.
  static constexpr std::uint8_t kBiosMask = 0xB8;

  std::uint8_t Read(std::uint16_t port) const;
  void Write(std::uint16_t port, std::uint8_t value);

  // The interrupt request lines as the devices drive them now (bit n is
  // IRQn).  The PC's UARTs hold their line up while an interrupt is
  // pending, so the request register simply follows the lines.
  void SetRequestLines(std::uint8_t lines) { irr_ = lines; }

  // The IRQ the CPU would be interrupted with now: requested, unmasked and
  // not held back by an IRQ of the same or higher priority in service; -1
  // when there is none.
  int PendingIrq() const;
  // The CPU took the interrupt: the IRQ is in service until an EOI.
  void Acknowledge(int irq);
  std::uint8_t VectorFor(int irq) const { return static_cast<std::uint8_t>(vector_base_ + irq); }

  std::uint8_t mask() const { return imr_; }
  std::uint8_t in_service() const { return isr_; }
  std::uint8_t requests() const { return irr_; }

 private:
  void EndOfInterrupt();

  std::uint8_t imr_ = kBiosMask;
  std::uint8_t isr_ = 0;
  std::uint8_t irr_ = 0;
  std::uint8_t vector_base_ = 0x08;
  bool read_isr_ = false;  // OCW3: port 20h reads the ISR instead of the IRR
  // Initialisation words still expected at port 21h after an ICW1.
  int icw_step_ = 0;
  bool expect_icw3_ = false;
  bool expect_icw4_ = false;
};

}  // namespace platform

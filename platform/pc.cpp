// Temporary: replaced by the PC model (UARTs, PIC, FOSSIL, host lines).
#include "platform/pc.h"

#include "platform/machine.h"

namespace platform {

struct Pc::Impl {
  InterruptVector vectors[256];
};

Pc::Pc(Machine& machine) : impl_(std::make_unique<Impl>()), machine_(machine) {}
// Defined here, where Impl is complete: the header only declares it, and unique_ptr cannot delete
// an incomplete type.
Pc::~Pc() = default;
void Pc::AttachLine(int, std::unique_ptr<SerialLine>) {}
SerialLine* Pc::Line(int) { return nullptr; }
void Pc::Intr(std::uint8_t, Registers&) {}
std::uint8_t Pc::PortIn(std::uint16_t) { return 0xFF; }
void Pc::PortOut(std::uint16_t, std::uint8_t) {}
// An eight-bit n cannot leave the 256 entries, so there is no range check; a vector not set before
// comes back with a null handler.
InterruptVector Pc::GetIntVec(std::uint8_t n) const { return impl_->vectors[n]; }
void Pc::SetIntVec(std::uint8_t n, InterruptVector v) { impl_->vectors[n] = v; }
void Pc::Service() {}
std::vector<int> Pc::InputFds() const { return {}; }
std::uint8_t Pc::pic_mask() const { return 0xFF; }
std::uint8_t Pc::pic_in_service() const { return 0; }

}  // namespace platform

// The serial port driver: one port at a time, through a FOSSIL driver
// (INT 14h) or directly through the UART with its own receive interrupt
// handler and receive ring; the transmit wait gives time slices away under
// a multitasker.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "pc/fossil_function.h"
#include "pc/pc.h"

namespace serial {

struct PortTableEntry {
  std::uint16_t base;
  std::uint8_t irq;
};
extern const PortTableEntry PortTable[4];

inline constexpr std::uint16_t kRingSize = 8196;

struct PortState {
  std::uint8_t TryFossil = 0;
  std::uint8_t PortIndex = 0;
  platform::ExitHook SavedExitHook;
  platform::InterruptVector SavedVector;
  std::uint8_t PortOpen = 0;
  std::uint16_t BaseAddress = 0;
  std::uint8_t Irq = 0;
  std::uint8_t ReceiveRing[kRingSize] = {};
  volatile std::uint16_t RingHead = 0;
  volatile std::uint16_t RingTail = 0;
  platform::Registers FossilRegisters;
  std::uint16_t FossilStatus = 0;
  std::uint8_t FossilMode = 0;
  std::uint8_t SavedIer = 0, SavedLcr = 0, SavedMcr = 0;
  std::uint8_t HardwareHandshake = 0;
  std::uint8_t MultitaskerKind = 0;
};

class Driver {
 public:
  explicit Driver(platform::Machine& machine) : machine_(machine) {}
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void DetectMultitasker();
  void InitSerialDriver();  // links DriverExitHook into the exit chain

  bool OpenPort(std::uint8_t port, std::int32_t rate);
  void ClosePort();
  void SendByte(std::uint8_t byte);
  bool ByteAvailable();
  std::uint8_t ReceiveByte();
  bool ReadyToSend();
  bool CarrierDetect();
  void RaiseDtr();
  void LowerDtr();
  void FlushOutput();
  void PurgeOutput();
  void PurgeInput();
  void ReleaseTimeSlice();
  // The open port's device has gone (a modem unplugged): the FOSSIL's
  // time-out bit, or a UART that reads as an empty socket.
  bool LineLost();
  // Why the last OpenPort failed, as the machine tells it.
  platform::LineOpenError OpenFailure();

  PortState& state() { return state_; }
  const PortState& state() const { return state_; }

 private:
  bool FossilOpen(std::uint8_t port, std::int32_t rate);
  bool UartOpen(std::uint8_t port, std::int32_t rate);
  void UartClose();
  void SetBaudRate(std::int32_t rate);
  void DriverExitHook();
  static void ReceiveInterrupt(void* self);
  void Fossil(platform::FossilFunction function, std::uint8_t argument = 0);

  platform::Machine& machine_;
  PortState state_;
};

}  // namespace serial

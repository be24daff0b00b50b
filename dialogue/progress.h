// What a call shows of its progress.  The dialler's modem window shows it
// on the screen; a caller without a screen passes one that writes nothing
// or writes the lines elsewhere.  Every text is CP437.
#pragma once

#include <cstdint>
#include <string_view>

namespace dialogue {

class Progress {
 public:
  virtual ~Progress() = default;

  // What the call does now: "Rufe ... an und übermittle ...", "Melde ...
  // an.", the wait for a port another program holds.
  virtual void Step(std::string_view line) = 0;
  // The countdown before the tones, each second anew, and its end.
  virtual void Countdown(std::string_view line) = 0;
  virtual void CountdownOver() = 0;
  // A byte from the modem, in debug mode only.
  virtual void ModemByte(std::uint8_t byte) = 0;
  // The call went through: "Nachricht verschickt...", "Ihr Scall wurde ...".
  virtual void Succeeded(std::string_view line) = 0;
  // A wait for the modem failed: "Es ist ein Fehler aufgetreten...".
  virtual void Failed(std::string_view line) = 0;
  // The call is not made with these texts: the cause, nothing is dialled.
  virtual void Refused(std::string_view line) = 0;
  // The port could not be had: the port, its device and the reason.
  virtual void PortNotHad(std::string_view reason) = 0;
  // Every call ends here, whatever its outcome.
  virtual void CallEnded() = 0;
};

// Shows nothing.
class SilentProgress final : public Progress {
 public:
  void Step(std::string_view) override {}
  void Countdown(std::string_view) override {}
  void CountdownOver() override {}
  void ModemByte(std::uint8_t) override {}
  void Succeeded(std::string_view) override {}
  void Failed(std::string_view) override {}
  void Refused(std::string_view) override {}
  void PortNotHad(std::string_view) override {}
  void CallEnded() override {}
};

}  // namespace dialogue

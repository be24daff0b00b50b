// The dialler's main screen: title bar, menu, information panel and modem
// window, the selection of the menu and modem windows, and the notices.
#pragma once

#include <cstdint>
#include <string_view>

#include "dialogue/progress.h"
#include "screen/toolkit.h"

namespace mainscreen {

void DrawTitleBar(screen::Toolkit& ui);      // frame and inside of the title bar
void DrawMenuWindow(screen::Toolkit& ui);
void DrawInfoPanel(screen::Toolkit& ui);
void DrawModemWindow(screen::Toolkit& ui);
void WriteWindowTitles(screen::Toolkit& ui);  // the three titles, on the whole screen

void SelectMenuWindow(screen::Toolkit& ui);
void SelectInfoPanel(screen::Toolkit& ui);
void SelectModemWindow(screen::Toolkit& ui);
void ShowNotProgrammedNotice(screen::Toolkit& ui);
void ShowNoPhoneBookNotice(screen::Toolkit& ui);
// The entry the user chose to delete was changed or deleted by another
// dialler meanwhile: nothing was deleted.
void ShowEntryGoneNotice(screen::Toolkit& ui);

// The inside of the modem window as a call left it, so the menu's redraw
// can show the call's outcome until the next call writes there.
struct ModemWindowImage {
  static constexpr int kColumns = 76, kRows = 4;
  bool kept = false;
  platform::Cell cells[kRows][kColumns] = {};
};
// Takes the modem window's inside when it is the current text window (a
// call ran in it); otherwise leaves the image as it is.
void KeepModemWindow(screen::Toolkit& ui, ModemWindowImage& image);
void PutBackModemWindow(screen::Toolkit& ui, const ModemWindowImage& image);
// A menu function that writes into the modem window starts there on an
// empty window, and the last call's outcome kept for the redraw is given
// up: its lines are never read as the new call's.
void StartInModemWindow(screen::Toolkit& ui, ModemWindowImage& kept);

// The dialler's modem window as the place a call shows its progress: the
// lines go to the current text window (the modem window for a call from
// the menu, the whole screen for one from the command line), and at the
// end of every call the window is kept for the menu's redraw.
class ModemWindow final : public dialogue::Progress {
 public:
  explicit ModemWindow(screen::Toolkit& ui) : ui_(ui) {}
  ModemWindow(const ModemWindow&) = delete;
  ModemWindow& operator=(const ModemWindow&) = delete;

  // A call from the menu starts here: StartInModemWindow.
  void Start() { StartInModemWindow(ui_, kept_); }
  // The menu's redraw: PutBackModemWindow.
  void PutBack() const { PutBackModemWindow(ui_, kept_); }
  const ModemWindowImage& kept() const { return kept_; }

  // A call from the menu names a port it cannot have here, where the user
  // looks for the call; the command line says it on standard error instead.
  bool ShowPortNotHad = false;

  void Step(std::string_view line) override;
  void Countdown(std::string_view line) override;
  void CountdownOver() override;
  void ModemByte(std::uint8_t byte) override;
  void Succeeded(std::string_view line) override;
  void Failed(std::string_view line) override;
  void Refused(std::string_view line) override;
  void PortNotHad(std::string_view reason) override;
  void CallEnded() override;

 private:
  screen::Toolkit& ui_;
  ModemWindowImage kept_;
};

}  // namespace mainscreen

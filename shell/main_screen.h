// The dialler's main screen: title bar, menu, information panel and modem
// window, the selection of the menu and modem windows, and the two notices.
#pragma once

#include "screen/toolkit.h"

namespace shell {

void DrawTitleBar(screen::Toolkit& ui);      // frame and inside of the title bar
void DrawMenuWindow(screen::Toolkit& ui);
void DrawInfoPanel(screen::Toolkit& ui);
void DrawModemWindow(screen::Toolkit& ui);
void WriteWindowTitles(screen::Toolkit& ui);  // the three titles, on the whole screen

void SelectMenuWindow(screen::Toolkit& ui);
void SelectModemWindow(screen::Toolkit& ui);
void ShowNotProgrammedNotice(screen::Toolkit& ui);
void ShowNoPhoneBookNotice(screen::Toolkit& ui);

}  // namespace shell

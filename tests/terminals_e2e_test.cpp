// The dialler on the terminals people use: colours that never fall back to
// the terminal's own defaults, keypads, flow-control keys, small and dumb
// terminals, the shell's prompt after the end, text in the host's encoding.
#include <gtest/gtest.h>
#include <signal.h>
#include <vterm.h>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nMODEMINIT=AT&F\r\nS_WARTE=2\r\n"
    "A_WARTE=1\r\nEIG_SCALL=7654321\r\nPIN=1234\r\nPLZ=81009\r\n";

struct Dialler {
  explicit Dialler(std::string term = "xterm-256color", std::string config = kConfig,
                   int rows = 25, int cols = 80)
      : modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"}) {
    dir.Write("PiepOmat.CFG", config);
    t = std::make_unique<Terminal>(SpawnOptions{
        .argv = {exe}, .cwd = dir.path(), .term = std::move(term), .rows = rows, .cols = cols});
  }
  bool WaitForMenu() { return t->WaitForRowText(17, "Auswahl >", 15000); }
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem;
  std::unique_ptr<Terminal> t;
};

// Every cell of the main screen names its colours, so a terminal with a
// light default shows the same screen as a dark one.
class ExplicitColours : public ::testing::TestWithParam<const char*> {};

TEST_P(ExplicitColours, EveryCellOfTheMainScreenHasColoursOfItsOwn) {
  Dialler d(GetParam());
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Pump(300);
  int defaults = 0;
  std::string first;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      ScreenCell c = d.t->Cell(col, row);
      if (c.default_fg || c.default_bg) {
        if (defaults++ == 0) {
          first = std::to_string(col) + "," + std::to_string(row) + " '" + c.text + "'";
        }
      }
    }
  }
  EXPECT_EQ(defaults, 0) << "first cell in the terminal's default colours: " << first;
  // The modem window (07h) and the information panel (31h) keep their colours.
  ScreenCell modem = d.t->Cell(6, 22);
  EXPECT_EQ(modem.fg, 7);
  EXPECT_EQ(modem.bg, 0);
  ScreenCell panel = d.t->Cell(36, 6);
  EXPECT_EQ(panel.fg, 1);
  EXPECT_EQ(panel.bg, 3);
  d.t->Type("x");
  EXPECT_EQ(d.t->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terms, ExplicitColours,
                         ::testing::Values("xterm", "xterm-16color", "xterm-256color", "linux",
                                           "screen", "tmux-256color"));

// A number from the settings longer than the field: what the row shows
// after editing is what the field holds and what is sent.
TEST(FieldE2e, ShorteningALongStartingNumberClearsTheCellsBeyondTheField) {
  Dialler d("xterm-256color", std::string(kConfig) + "SCALLNR=123456789012\r\n");
  ASSERT_TRUE(d.WaitForMenu()) << d.t->ScreenText();
  d.t->Type("c");
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : 123456789012")) << d.t->ScreenText();
  d.t->Type("\x7f\x7f\x7f\x7f\x7f\x7f" "9");
  ASSERT_TRUE(d.t->WaitForText(" Scall-Nummer : 1234569")) << d.t->ScreenText();
  d.t->Pump(200);
  std::string screen = d.t->ScreenText();
  std::size_t at = screen.find(" Scall-Nummer : 1234569");
  std::string rest = screen.substr(at + 23, 5);
  EXPECT_EQ(rest.find_first_of("0123456789"), std::string::npos) << "row shows: " << screen.substr(at, 40);
  d.t->Type("\r");
  ASSERT_TRUE(d.t->WaitForText(" Nachricht : ")) << d.t->ScreenText();
  d.t->Type("12\r");
  EXPECT_TRUE(d.modem.WaitForOutput("* Nachricht an 1234569: 12")) << d.modem.Output();
}

}  // namespace
}  // namespace e2e

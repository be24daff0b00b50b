// PIEPOMAT.LOG shared by several diallers in one folder: whoever creates
// it, every dialler's lines stay, and a log emptied from outside (a
// copytruncate rotation) goes on at its new end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vt_harness.h"

namespace e2e {
namespace {

constexpr char kConfig[] =
    "COMPORT=1\r\nCOMBAUD=2400\r\nMODEMWAHL=ATDT\r\nS_WARTE=0\r\nA_WARTE=0\r\n"
    "SCALLNR=1234567\r\nNACHRICHT=4711\r\nDRUCKER=NUL\r\n";

struct Site {
  Site() : modem(dir.File("COM1"), {"--pause-ms=0", "--answer-delay-ms=100"}) {
    dir.Write("PiepOmat.CFG", kConfig);
  }
  TempDir dir;
  std::string exe = dir.InstallProgram(ProgramPath("PiepOmat"), "PiepOmat");
  ModemSimulator modem;
};

// The log's lines without their time stamps (" > DD.MM.YYYY HH.MM:SS ").
std::vector<std::string> LogTexts(const std::string& log) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    texts.push_back(line.size() > 23 && line.compare(0, 3, " > ") == 0 ? line.substr(23) : "?" + line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return texts;
}

// Starts the call of C in the menu with the settings' number and message and
// waits until its two lines are in the log.
void CallFromMenu(Terminal& t, const TempDir& dir, std::size_t lines_after) {
  ASSERT_TRUE(t.WaitForRowText(17, "Auswahl >")) << t.ScreenText();
  t.Type("C");
  ASSERT_TRUE(t.WaitForText(" Scall-Nummer : 1234567")) << t.ScreenText();
  t.Type("\r");
  ASSERT_TRUE(t.WaitForText(" Nachricht : 4711")) << t.ScreenText();
  t.Type("\r");
  ASSERT_TRUE(t.WaitFor([&] { return LogTexts(dir.Read("PIEPOMAT.LOG")).size() == lines_after; }, 20000))
      << dir.Read("PIEPOMAT.LOG");
  ASSERT_TRUE(t.WaitFor([&] { return t.CursorRow() == 17; }, 20000)) << t.ScreenText();
}

TEST(LogE2e, TheMenuDiallerThatCreatedTheLogAppendsBehindOtherDiallersAndAfterARotation) {
  Site s;
  ASSERT_FALSE(s.dir.Exists("PIEPOMAT.LOG"));
  Terminal menu({.argv = {s.exe}, .cwd = s.dir.path()});
  ASSERT_TRUE(menu.WaitForRowText(17, "Auswahl >")) << menu.ScreenText();
  ASSERT_TRUE(s.dir.Exists("PIEPOMAT.LOG"));  // the menu dialler made it
  CallFromMenu(menu, s.dir, 2);

  // A page from the command line between the menu's calls.
  const std::string cmd = "cd '" + s.dir.path() + "' && timeout 60 ./PiepOmat /S2222222 /N22 </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_EQ(LogTexts(s.dir.Read("PIEPOMAT.LOG")).size(), 4u) << s.dir.Read("PIEPOMAT.LOG");

  CallFromMenu(menu, s.dir, 6);
  const std::string sent = "$ : Scallnr (1234567) - Nachricht (4711)";
  std::vector<std::string> texts = LogTexts(s.dir.Read("PIEPOMAT.LOG"));
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], sent);
  EXPECT_EQ(texts[2], "$ : Scallnr (2222222) - Nachricht (22)");
  EXPECT_EQ(texts[4], sent);
  for (int i : {1, 3, 5}) EXPECT_EQ(texts[i].rfind("* : OK ... (", 0), 0u) << texts[i];

  // copytruncate: the rotated log is emptied in place under the running
  // dialler; its next lines start the new log, with no gap before them.
  ASSERT_EQ(::truncate(s.dir.File("PIEPOMAT.LOG").c_str(), 0), 0);
  CallFromMenu(menu, s.dir, 2);
  const std::string log = s.dir.Read("PIEPOMAT.LOG");
  EXPECT_EQ(log.find('\0'), std::string::npos) << log.size();
  texts = LogTexts(log);
  ASSERT_EQ(texts.size(), 2u) << log;
  EXPECT_EQ(texts[0], sent);
  menu.Type("X");
  EXPECT_EQ(menu.WaitExit(), 0);
}

TEST(LogE2e, TenDiallersStartedTogetherKeepAllTheirLines) {
  Site s;
  std::string cmd = "cd '" + s.dir.path() + "' && for i in 0 1 2 3 4 5 6 7 8 9; do "
                    "timeout 120 ./PiepOmat /S100000$i /N$i </dev/null >/dev/null 2>&1 & done; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::string> texts = LogTexts(s.dir.Read("PIEPOMAT.LOG"));
  EXPECT_EQ(texts.size(), 20u) << s.dir.Read("PIEPOMAT.LOG");
  for (int i = 0; i < 10; ++i) {
    const std::string sent = "$ : Scallnr (100000" + std::to_string(i) + ") - Nachricht (" + std::to_string(i) + ")";
    int found = 0;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (texts[k] != sent) continue;
      ++found;
      // Each call's outcome follows its start: the port keeps the calls apart.
      EXPECT_TRUE(k + 1 < texts.size() && texts[k + 1].rfind("* : OK ... (", 0) == 0) << sent;
    }
    EXPECT_EQ(found, 1) << sent;
  }
}

}  // namespace
}  // namespace e2e

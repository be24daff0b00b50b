// The host machine on a real pseudo-terminal, read through libvterm: the
// probe program draws cells in known attributes and reads keys; the tests
// check glyphs, colours, blink and cursor as a terminal shows them, the
// page left on the normal screen, the terminal modes after the end, and the
// exit codes of the signals.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vt_terminal.h"

namespace {

using e2e::Terminal;

// The probe in a pseudo-terminal with libvterm as its screen.  The C locale
// makes the view find a UTF-8 locale itself.
Terminal Probe(const std::string& term, std::vector<std::string> args, int rows = 25, int cols = 80) {
  std::vector<std::string> argv{PO_HOST_PROBE};
  for (auto& a : args) argv.push_back(a);
  return Terminal(e2e::SpawnOptions{
      .argv = argv, .term = term, .rows = rows, .cols = cols, .extra_env = {"LC_ALL=C"}});
}

bool RowIs(Terminal& pty, int row, const std::string& text, int timeout_ms = 10000) {
  return pty.WaitFor([&] { return pty.Row(row) == text; }, timeout_ms);
}

struct ExpectedCell {
  int col;
  const char* text;
  int fg, bg;
  bool blink;
};

// Row 1 of the probe: 07h, 1Eh, 4Eh, 7Fh, 8Ch (blink), then glyphs 84h,
// C9h, 01h, 7Fh in 07h.  Colours are the terminal's (ANSI) numbers: PC
// yellow 14 is ANSI 11, PC blue 1 is ANSI 4, PC red 4 is ANSI 1.
constexpr ExpectedCell kRowOne[] = {
    {1, "A", 7, 0, false},      {2, "B", 11, 4, false},   {3, "C", 11, 1, false},
    {4, "D", 15, 7, false},     {5, "E", 9, 0, true},     {7, "\u00E4", 7, 0, false},
    {8, "\u2554", 7, 0, false}, {9, "\u263A", 7, 0, false}, {10, "\u2302", 7, 0, false},
};

void ExpectRowOne(const Terminal& pty, const std::string& term) {
  for (const ExpectedCell& e : kRowOne) {
    e2e::ScreenCell c = pty.Cell(e.col, 1);
    EXPECT_EQ(c.text, e.text) << term << " column " << e.col;
    EXPECT_EQ(c.ansi_fg, e.fg) << term << " column " << e.col;
    EXPECT_EQ(c.ansi_bg, e.bg) << term << " column " << e.col;
    EXPECT_EQ(c.blink, e.blink) << term << " column " << e.col;
  }
}

class TerminalByTerm : public testing::TestWithParam<const char*> {};

TEST_P(TerminalByTerm, DrawsCellsAndLeavesTheFinalPageOnTheNormalScreen) {
  const std::string term = GetParam();
  Terminal pty = Probe(term, {"keys"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, "ready keys")) << pty.Row(2);
  ExpectRowOne(pty, term);
  EXPECT_FALSE(pty.CursorVisible()) << "cursor shape 26h hides the cursor";
  EXPECT_FALSE(pty.ModesRestored()) << "the view's own modes while it runs";

  pty.Send("x\xC3\xA4");  // x and ä typed as UTF-8
  EXPECT_TRUE(RowIs(pty, 4, "78 84")) << pty.Row(4);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);

  EXPECT_FALSE(pty.AltScreen());
  EXPECT_EQ(pty.Row(2), "ready keys");
  EXPECT_EQ(pty.Row(3), "Hook 0");
  EXPECT_EQ(pty.Row(4), "78 84 71");
  ExpectRowOne(pty, term + " after the end");
  EXPECT_TRUE(pty.CursorVisible());
  EXPECT_EQ(pty.CursorRow(), 7);
  EXPECT_EQ(pty.CursorCol(), 12);
  EXPECT_TRUE(pty.ModesRestored());
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalByTerm,
                         testing::Values("xterm-256color", "xterm", "linux", "tmux-256color"),
                         [](const auto& p) {
                           std::string s = p.param;
                           for (char& c : s) {
                             if (c == '-') c = '_';
                           }
                           return s;
                         });

// Keys as the terminal sends them, through curses and the decoder.
TEST(TerminalKeys, EditingKeysArriveAsScanCodes) {
  Terminal pty = Probe("xterm", {"keys"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, "ready keys"));
  pty.Key(VTERM_KEY_LEFT);
  pty.Key(VTERM_KEY_DEL);
  ASSERT_TRUE(RowIs(pty, 4, "00 4B 00 53")) << pty.Row(4);
  // tmux's Home and End, which TERM=xterm does not list; an unknown
  // sequence vanishes whole.
  pty.Send("\x1b[1~\x1b[4~\x1b[99;9z");
  ASSERT_TRUE(RowIs(pty, 4, "00 4B 00 53 00 47 00 4F")) << pty.Row(4);
  pty.Send("\x1b");  // a lone Esc, after the short delay
  ASSERT_TRUE(RowIs(pty, 4, "00 4B 00 53 00 47 00 4F 1B")) << pty.Row(4);
  pty.Send("\x7f\r");
  ASSERT_TRUE(RowIs(pty, 4, "00 4B 00 53 00 47 00 4F 1B 08 0D")) << pty.Row(4);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
}

TEST(TerminalView, A07hWrittenToTheConsoleRingsTheBellOnce) {
  Terminal pty = Probe("xterm-256color", {"keys"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, "ready keys"));
  EXPECT_EQ(pty.Bells(), 0);
  pty.Send("b");
  ASSERT_TRUE(RowIs(pty, 4, "62")) << pty.Row(4);
  pty.Send("x");
  ASSERT_TRUE(RowIs(pty, 4, "62 78")) << pty.Row(4);
  EXPECT_EQ(pty.Bells(), 1);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
}

struct EndCase {
  const char* name;
  const char* mode;
  std::function<void(Terminal&)> end;
  int exit_code;
};

class ProgramEnds : public testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnds, GoThroughTheExitChainAndPutTheTerminalBack) {
  const EndCase& c = GetParam();
  Terminal pty = Probe("xterm-256color", {c.mode});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, std::string("ready ") + c.mode));
  c.end(pty);
  EXPECT_EQ(pty.WaitExit(), c.exit_code);
  EXPECT_EQ(pty.Row(3), "Hook " + std::to_string(c.exit_code)) << "the exit chain ran";
  EXPECT_EQ(pty.Row(2), std::string("ready ") + c.mode) << "the final page stays";
  EXPECT_FALSE(pty.AltScreen());
  EXPECT_TRUE(pty.ModesRestored());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramEnds,
    testing::Values(EndCase{"SigTerm", "keys", [](Terminal& p) { p.Signal(SIGTERM); }, 143},
                    EndCase{"SigHup", "keys", [](Terminal& p) { p.Signal(SIGHUP); }, 129},
                    EndCase{"CtrlC", "keys", [](Terminal& p) { p.Send("\x03"); }, 130},
                    EndCase{"Segfault", "crash", [](Terminal& p) { p.Send("k"); }, 216},
                    EndCase{"DivideByZero", "fpe", [](Terminal& p) { p.Send("k"); }, 200}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalView, AnExceptionNobodyCatchesStillPutsTheTerminalBack) {
  Terminal pty = Probe("xterm-256color", {"throw"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, "ready throw"));
  pty.Send("k");
  EXPECT_EQ(pty.WaitExit(), 128 + SIGABRT);
  EXPECT_FALSE(pty.AltScreen());
  EXPECT_EQ(pty.Row(2), "ready throw");
  EXPECT_TRUE(pty.ModesRestored());
}

TEST(TerminalView, SmallTerminalShowsWhatFits) {
  Terminal pty = Probe("xterm-256color", {"keys"}, 10, 40);
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, "ready keys"));
  // The top line says why the rest is missing; below it the page goes on.
  EXPECT_NE(pty.Row(1).find("Fenster zu klein: 80x25 Zeichen n\u00f6tig"), std::string::npos) << pty.Row(1);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
  EXPECT_TRUE(pty.ModesRestored());
}

TEST(TerminalView, RedrawsWhatDidNotFitAfterTheTerminalGrows) {
  Terminal pty = Probe("xterm-256color", {"keys"}, 3, 80);
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(RowIs(pty, 2, "ready keys"));
  pty.Send("x");  // echoed on row 4, which the terminal does not have yet
  pty.Pump(200);
  pty.Resize(25, 80);
  EXPECT_TRUE(RowIs(pty, 4, "78")) << pty.Row(4);
  EXPECT_EQ(pty.Row(2), "ready keys");
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
}

// A terminal larger than the page shows the page in its top-left corner
// and leaves the rest alone, while the program runs and after its end.
TEST(TerminalView, ALargerTerminalShowsThePageInItsCorner) {
  for (const char* term : {"xterm-256color", "linux"}) {
    Terminal pty = Probe(term, {"keys"}, 40, 120);
    ASSERT_TRUE(pty.Started());
    ASSERT_TRUE(RowIs(pty, 2, "ready keys")) << term;
    ExpectRowOne(pty, term);
    pty.Send("xy");
    EXPECT_TRUE(RowIs(pty, 4, "78 79")) << term << ": " << pty.Row(4);
    pty.Send("q");
    EXPECT_EQ(pty.WaitExit(), 0) << term;
    EXPECT_EQ(pty.Row(2), "ready keys") << term;
    EXPECT_EQ(pty.Row(4), "78 79 71") << term;
    ExpectRowOne(pty, std::string(term) + " after the end");
    for (int row : {1, 2, 25, 26, 40}) EXPECT_EQ(pty.Cell(100, row).text, " ") << term << " row " << row;
    EXPECT_EQ(pty.CursorRow(), 7) << term;
    EXPECT_EQ(pty.CursorCol(), 12) << term;
    EXPECT_TRUE(pty.ModesRestored()) << term;
  }
}

// The probe on a pty of the given size, read as raw bytes (a terminal
// emulator of that size would itself need gigabytes): the peak memory of
// the process and the bytes it wrote, from the start to its end on "q".
struct SizedRun {
  bool ready = false;
  int exit_code = -1;
  long max_rss_kb = 0;
  std::size_t bytes_written = 0;
};

SizedRun RunProbeSized(unsigned short rows, unsigned short cols) {
  SizedRun r;
  int master = -1;
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    execl(PO_HOST_PROBE, PO_HOST_PROBE, "keys", nullptr);
    _exit(127);
  }
  std::string out;
  bool sent = false;
  for (int waited = 0; waited < 200; ++waited) {  // 20 s at most
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the probe has ended
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!sent && out.find("ready keys") != std::string::npos) {
      r.ready = true;
      sent = write(master, "q", 1) == 1;
    }
  }
  int status = 0;
  rusage usage{};
  for (int waited = 0; waited < 100 && wait4(pid, &status, WNOHANG, &usage) == 0; ++waited) {
    usleep(100000);
  }
  if (wait4(pid, &status, WNOHANG, &usage) == 0) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
  }
  close(master);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.max_rss_kb = usage.ru_maxrss;
  r.bytes_written = out.size();
  return r;
}

// The page is 80x25 and the notice of a small terminal one line, however
// large the terminal: no memory and no output for the cells beyond them
// (a 10000x10000 terminal cost gigabytes).
TEST(TerminalView, AHugeTerminalCostsNoMoreThanThePage) {
  struct Case {
    unsigned short rows, cols;
  };
  const SizedRun page = RunProbeSized(25, 80);
  ASSERT_TRUE(page.ready);
  ASSERT_EQ(page.exit_code, 0);
  for (const Case c : {Case{2000, 2000}, Case{65535, 80}, Case{25, 65535}, Case{10, 65535}}) {
    const SizedRun r = RunProbeSized(c.rows, c.cols);
    const std::string size = std::to_string(c.rows) + "x" + std::to_string(c.cols);
    ASSERT_TRUE(r.ready) << size;
    EXPECT_EQ(r.exit_code, 0) << size;
    EXPECT_LT(r.max_rss_kb, page.max_rss_kb + 16 * 1024) << size << ", an 80x25 terminal: " << page.max_rss_kb;
    EXPECT_LT(r.bytes_written, page.bytes_written + 4096) << size << ", an 80x25 terminal: " << page.bytes_written;
  }
}

// Standard input and output that are no terminal: bytes as keys, a plain
// transcript, and the end of input ends the program as Ctrl-Break.
std::string RunWithPipes(const std::string& input, int& exit_code) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(PO_HOST_PROBE, PO_HOST_PROBE, "transcript", nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ssize_t w = write(in[1], input.data(), input.size());
  (void)w;
  close(in[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

TEST(Transcript, PipedKeysAndPlainLines) {
  int code = -1;
  // CR rewrites the line in place; 08h steps back; 07h leaves no trace;
  // GotoXY is invisible, so the hook's text follows on the open line.
  std::string text = RunWithPipes("a\x84q", code);
  EXPECT_EQ(text,
            "Warte 8 Sekunden ...\n"
            "aX \u00E4ber\n"
            "61 84 71 EndeHook 0\n");
  EXPECT_EQ(code, 0);
}

TEST(Transcript, EndOfInputEndsAsCtrlBreak) {
  int code = -1;
  std::string text = RunWithPipes("a", code);
  EXPECT_EQ(text,
            "Warte 8 Sekunden ...\n"
            "aX \u00E4ber\n"
            "61 Hook 255\n");
  EXPECT_EQ(code, 255);
}

}  // namespace

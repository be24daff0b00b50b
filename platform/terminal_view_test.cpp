// The host machine on a real pseudo-terminal, read through libvterm: the
// probe program draws cells in known attributes and reads keys; the tests
// check glyphs, colours, blink and cursor as a terminal shows them, the
// page left on the normal screen, the terminal modes after the end, and the
// exit codes of the signals.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One screen cell with ANSI colour numbers; the defaults, 7 on 0, stand for a cell drawn in the
// terminal's own default colours.
struct VtCell {
  std::string text;
  int fg = 7;
  int bg = 0;
  bool blink = false;
};

// The probe in a pseudo-terminal with libvterm as its screen.
class Pty {
 public:
  // Starts the probe on the slave side and keeps the master side for the emulator. When openpty or
  // fork fails, pid_ stays at or becomes -1, which Started reports, so a test has to check that
  // first.
  Pty(const std::string& term, std::vector<std::string> args, int rows = 25, int cols = 80)
      : rows_(rows), cols_(cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    // Read before the fork, so that the probe cannot have changed the modes yet; ModesRestored
    // compares against this copy.
    tcgetattr(slave_, &modes_before_);
    pid_ = fork();
    if (pid_ == 0) {
      // The order matters: only a session leader without a controlling terminal can take one, and
      // the kernel sends terminal signals such as SIGWINCH through the controlling terminal.
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      // The master belongs to the test alone; a copy left in the probe would keep the terminal
      // from hanging up when the test closes its own.
      close(master_);
      setenv("TERM", term.c_str(), 1);
      setenv("LC_ALL", "C", 1);  // the view has to find a UTF-8 locale itself
      // Settings of the calling shell must not change which terminal description curses finds or
      // how long it waits after an Esc.
      unsetenv("TERMINFO");
      unsetenv("ESCDELAY");
      std::vector<char*> argv;
      std::string program = PO_HOST_PROBE;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
      // test process, and 127 shows up as an exit code no test expects.
      _exit(127);
    }
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    // Static because libvterm keeps the pointer, not a copy. The object itself arrives as the user
    // argument, so one table serves each Pty.
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      auto* self = static_cast<Pty*>(user);
      if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
      if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean != 0;
      return 1;
    };
    callbacks.bell = [](void* user) {
      ++static_cast<Pty*>(user)->bells_;
      return 1;
    };
    callbacks.movecursor = [](VTermPos pos, VTermPos, int, void* user) {
      auto* self = static_cast<Pty*>(user);
      self->cursor_ = pos;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Comes after the callbacks are set, so that the properties the reset establishes reach the
    // fields too.
    vterm_screen_reset(screen_, 1);
    // Bold then lifts colours 0-7 to 8-15, as on terminals with eight colours: yellow sent as bold
    // 3 is stored as 11.
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
  }

  ~Pty() {
    // An exit code of -2 means the probe has not been reaped, for example after a failed ASSERT or
    // a timeout. Once reaped, its pid may belong to another process and must not be signalled.
    if (pid_ > 0 && exit_code_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (vt_ != nullptr) vterm_free(vt_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool Started() const { return pid_ > 0; }
  int Bells() const { return bells_; }

  // Feeds what the program wrote into the emulator for up to ms.
  void Pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return;
      pollfd p{master_, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the deadline check, which alone decides
      // when the waiting ends.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    }
  }

  // Tests the condition before the deadline, so it is evaluated at least once, and reads output in
  // slices of 20 ms between the tests. A condition that already holds returns without reading
  // anything.
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(20);
    }
    return true;
  }

  std::string Row(int row) const {  // 1-based, UTF-8, trailing blanks cut
    char buf[1024];
    if (row < 1 || row > rows_) return {};
    // The rectangle is zero-based with exclusive ends: row 2 of 80 columns is {1, 2, 0, 80}.
    std::size_t n = vterm_screen_get_text(screen_, buf, sizeof buf, VTermRect{row - 1, row, 0, cols_});
    std::string s(buf, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  bool RowIs(int row, const std::string& text, int timeout_ms = 10000) {
    return WaitFor([&] { return Row(row) == text; }, timeout_ms);
  }

  // Column and row are 1-based; a place outside the terminal gives a default cell with empty text,
  // which differs from a blank cell's single space.
  VtCell Cell(int col, int row) const {
    VTermScreenCell c{};
    if (col < 1 || row < 1 || col > cols_ || row > rows_) return {};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    VtCell out;
    // An erased cell holds code 0 and counts as a space.
    char32_t cp = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    std::string s;
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // Two-byte UTF-8: U+00E4 gives C0h | 3 = C3h and 80h | 24h = A4h.
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // Three-byte UTF-8: U+2554 gives E2h, 95h, 94h.
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    out.text = s;
    // Default colours are not palette entries, so they leave 7 and 0 standing.
    if (!VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg = c.fg.indexed.idx;
    if (!VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg = c.bg.indexed.idx;
    // An 8-colour terminal shows a bright foreground as bold.
    if (c.attrs.bold && out.fg < 8) out.fg += 8;
    // Swapped only after bold has raised the foreground, because bold belongs to the colour the
    // program set as foreground, wherever reverse then shows it.
    if (c.attrs.reverse) std::swap(out.fg, out.bg);
    out.blink = c.attrs.blink != 0;
    return out;
  }

  void Send(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
  }

  // Lets the emulator encode the key, so the probe receives the sequence that fits the cursor-key
  // mode it has switched on.
  void Key(VTermKey key) {
    vterm_keyboard_key(vt_, key, VTERM_MOD_NONE);
    char out[64];
    std::size_t n = vterm_output_read(vt_, out, sizeof out);
    Send(std::string(out, n));
  }

  void Signal(int signo) { kill(pid_, signo); }

  // The terminal window changes size (the kernel sends SIGWINCH).
  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    // The emulator grows before the kernel is told, so a redraw set off by SIGWINCH already meets
    // the new size. Row and Cell check against rows_ and cols_, which is why these change as well.
    vterm_set_size(vt_, rows, cols);
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // The exit code, 128 + signal for a signal, -1 on timeout.
  int WaitExit(int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      // Polls instead of blocking, because the probe could stall on a full terminal buffer if
      // nobody read its output meanwhile.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A probe that exits with 143 and one killed by signal 15 give the same number here; the
        // tests tell them apart by the "Hook" row.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        Pump(50);  // the last bytes
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      Pump(20);
    }
  }

  // Works after the probe has ended because the test still holds the slave side open. It compares
  // the four flag words and the control characters, not the line speeds.
  bool ModesRestored() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_iflag == modes_before_.c_iflag && now.c_oflag == modes_before_.c_oflag &&
           now.c_cflag == modes_before_.c_cflag && now.c_lflag == modes_before_.c_lflag &&
           std::memcmp(now.c_cc, modes_before_.c_cc, sizeof now.c_cc) == 0;
  }

  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  int CursorRow() const { return cursor_.row + 1; }
  int CursorCol() const { return cursor_.col + 1; }

 private:
  int rows_;
  int cols_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  // -2 until WaitExit has reaped the probe; a time-out returns -1 but leaves this untouched, so
  // the destructor still kills.
  int exit_code_ = -2;
  termios modes_before_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int bells_ = 0;
  // Zero-based as libvterm reports it; CursorRow and CursorCol add 1.
  VTermPos cursor_{0, 0};
};

// The colours are PC numbers with the red and blue bits swapped: 14 is 1110b and becomes 1011b =
// 11, and the 12 of 8Ch becomes 9.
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

// Takes the terminal name only for the failure messages. It does not wait, so the caller must
// first have seen a row that the probe draws after row 1.
void ExpectRowOne(const Pty& pty, const std::string& term) {
  for (const ExpectedCell& e : kRowOne) {
    VtCell c = pty.Cell(e.col, 1);
    EXPECT_EQ(c.text, e.text) << term << " column " << e.col;
    EXPECT_EQ(c.fg, e.fg) << term << " column " << e.col;
    EXPECT_EQ(c.bg, e.bg) << term << " column " << e.col;
    EXPECT_EQ(c.blink, e.blink) << term << " column " << e.col;
  }
}

// Runs the same drawing test once for each TERM value, since curses picks its sequences by that
// name.
class TerminalByTerm : public testing::TestWithParam<const char*> {};

TEST_P(TerminalByTerm, DrawsCellsAndLeavesTheFinalPageOnTheNormalScreen) {
  const std::string term = GetParam();
  Pty pty(term, {"keys"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, "ready keys")) << pty.Row(2);
  ExpectRowOne(pty, term);
  EXPECT_FALSE(pty.CursorVisible()) << "cursor shape 26h hides the cursor";

  // Row 4 lists the codes the probe read, in hex: the two bytes C3 A4 arrive as one key, 84h, the
  // CP437 code of the letter.
  pty.Send("x\xC3\xA4");  // x and ä typed as UTF-8
  EXPECT_TRUE(pty.RowIs(4, "78 84")) << pty.Row(4);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);

  // WaitExit has already fed in the last bytes, so from here the rows are read without waiting,
  // and they are those of the normal screen.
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
                           // Test names may hold only letters, digits and underscores, so
                           // "xterm-256color" becomes "xterm_256color".
                           std::string s = p.param;
                           for (char& c : s) {
                             if (c == '-') c = '_';
                           }
                           return s;
                         });

// Keys as the terminal sends them, through curses and the decoder.
TEST(TerminalKeys, EditingKeysArriveAsScanCodes) {
  Pty pty("xterm", {"keys"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, "ready keys"));
  pty.Key(VTERM_KEY_LEFT);
  pty.Key(VTERM_KEY_DEL);
  // An editing key arrives as two codes, 00h and then the scan code: 4Bh for Left, 53h for Del.
  ASSERT_TRUE(pty.RowIs(4, "00 4B 00 53")) << pty.Row(4);
  // tmux's Home and End, which TERM=xterm does not list; an unknown
  // sequence vanishes whole.
  pty.Send("\x1b[1~\x1b[4~\x1b[99;9z");
  ASSERT_TRUE(pty.RowIs(4, "00 4B 00 53 00 47 00 4F")) << pty.Row(4);
  // Esc also begins each key sequence, so nothing may follow it until 1B has appeared; a byte sent
  // too soon could be read as part of a sequence.
  pty.Send("\x1b");  // a lone Esc, after the short delay
  ASSERT_TRUE(pty.RowIs(4, "00 4B 00 53 00 47 00 4F 1B")) << pty.Row(4);
  // The terminal's 7Fh for Backspace reaches the program as 08h.
  pty.Send("\x7f\r");
  ASSERT_TRUE(pty.RowIs(4, "00 4B 00 53 00 47 00 4F 1B 08 0D")) << pty.Row(4);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
}

TEST(TerminalView, A07hWrittenToTheConsoleRingsTheBellOnce) {
  Pty pty("xterm-256color", {"keys"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, "ready keys"));
  EXPECT_EQ(pty.Bells(), 0);
  pty.Send("b");
  ASSERT_TRUE(pty.RowIs(4, "62")) << pty.Row(4);
  // Another key makes the probe write once more, so a bell repeated by a later redraw would be
  // counted too.
  pty.Send("x");
  ASSERT_TRUE(pty.RowIs(4, "62 78")) << pty.Row(4);
  EXPECT_EQ(pty.Bells(), 1);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
}

// One way to end the probe: mode is its argument and also the word after "ready" on row 2, end is
// what the test does to it, and exit_code is expected both from the process and on the "Hook" row.
struct EndCase {
  const char* name;
  const char* mode;
  std::function<void(Pty&)> end;
  int exit_code;
};

class ProgramEnds : public testing::TestWithParam<EndCase> {};

// Waits for the ready row before acting, so that the end meets a probe whose screen is already up.
TEST_P(ProgramEnds, GoThroughTheExitChainAndPutTheTerminalBack) {
  const EndCase& c = GetParam();
  Pty pty("xterm-256color", {c.mode});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, std::string("ready ") + c.mode));
  c.end(pty);
  EXPECT_EQ(pty.WaitExit(), c.exit_code);
  EXPECT_EQ(pty.Row(3), "Hook " + std::to_string(c.exit_code)) << "the exit chain ran";
  EXPECT_EQ(pty.Row(2), std::string("ready ") + c.mode) << "the final page stays";
  EXPECT_FALSE(pty.AltScreen());
  EXPECT_TRUE(pty.ModesRestored());
}

// The signal cases expect 128 plus the signal number: 15 gives 143, 1 gives 129, and the 2 of
// Ctrl-C gives 130.
INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramEnds,
    testing::Values(EndCase{"SigTerm", "keys", [](Pty& p) { p.Signal(SIGTERM); }, 143},
                    EndCase{"SigHup", "keys", [](Pty& p) { p.Signal(SIGHUP); }, 129},
                    EndCase{"CtrlC", "keys", [](Pty& p) { p.Send("\x03"); }, 130},
                    EndCase{"Segfault", "crash", [](Pty& p) { p.Send("k"); }, 216},
                    EndCase{"DivideByZero", "fpe", [](Pty& p) { p.Send("k"); }, 200}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalView, AnExceptionNobodyCatchesStillPutsTheTerminalBack) {
  Pty pty("xterm-256color", {"throw"});
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, "ready throw"));
  pty.Send("k");
  // An uncaught exception ends in abort, so the code is 128 + 6 = 134. No "Hook" row is expected
  // here, unlike in the cases above.
  EXPECT_EQ(pty.WaitExit(), 128 + SIGABRT);
  EXPECT_FALSE(pty.AltScreen());
  EXPECT_EQ(pty.Row(2), "ready throw");
  EXPECT_TRUE(pty.ModesRestored());
}

TEST(TerminalView, SmallTerminalShowsWhatFits) {
  // 10 rows by 40 columns; the message has 37 characters and still fits on one line.
  Pty pty("xterm-256color", {"keys"}, 10, 40);
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, "ready keys"));
  // The top line says why the rest is missing; below it the page goes on.
  EXPECT_NE(pty.Row(1).find("Fenster zu klein: 80x25 Zeichen n\u00f6tig"), std::string::npos) << pty.Row(1);
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
  EXPECT_TRUE(pty.ModesRestored());
}

TEST(TerminalView, RedrawsWhatDidNotFitAfterTheTerminalGrows) {
  Pty pty("xterm-256color", {"keys"}, 3, 80);
  ASSERT_TRUE(pty.Started());
  ASSERT_TRUE(pty.RowIs(2, "ready keys"));
  pty.Send("x");  // echoed on row 4, which the terminal does not have yet
  // Gives the probe time to echo the key while row 4 is still missing, so the row can only come
  // from the redraw after the resize.
  pty.Pump(200);
  pty.Resize(25, 80);
  EXPECT_TRUE(pty.RowIs(4, "78")) << pty.Row(4);
  EXPECT_EQ(pty.Row(2), "ready keys");
  pty.Send("q");
  EXPECT_EQ(pty.WaitExit(), 0);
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
    // Without this the probe would hold the writing end of its own input open and never see it
    // end.
    close(in[1]);
    close(out[0]);
    execl(PO_HOST_PROBE, PO_HOST_PROBE, "transcript", nullptr);
    _exit(127);
  }
  close(in[0]);
  // Only the probe may keep the writing end, or the read loop below would not see the end of its
  // output.
  close(out[1]);
  ssize_t w = write(in[1], input.data(), input.size());
  (void)w;
  // Ends the probe's input; the bytes already in the pipe are still delivered first.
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
  // A death by signal gives -1 here, not 128 plus the signal as in WaitExit.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// Piped input is taken byte by byte as CP437, so 84h is a key by itself, while the output is
// UTF-8. The q ends the probe before it meets the end of input, hence code 0.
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

// With no q in the input the probe meets its end after 61h, so "Ende" is missing and the hook
// reports 255.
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

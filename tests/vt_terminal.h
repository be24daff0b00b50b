// A program in a pseudo-terminal whose screen is read through libvterm, an
// independent terminal emulator, so that a test or a benchmark sees what a
// person would see: glyphs, colours, blink, cursor, bell, the bytes written.
// The end-to-end tests, the terminal view's tests and the render benchmark
// all stand on this one class.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

struct ScreenCell {
  std::string text;   // UTF-8 of the cell's glyph, " " for an empty cell
  int fg = -1;        // PC colour 0-15 (bright folded from bold), -1 other
  int bg = -1;
  bool blink = false;
  bool bold = false;
  // The colour is the terminal's own default (SGR 39/49 or a reset), not
  // one the program named: a light-themed terminal would show it light.
  bool default_fg = false;
  bool default_bg = false;
  // The colours by the terminal's own (ANSI) numbers, as an 8-colour
  // terminal shows them: the defaults as 7 on 0, a bold low foreground
  // bright, reverse applied.
  int ansi_fg = 7;
  int ansi_bg = 0;
};

struct SpawnOptions {
  std::vector<std::string> argv;   // argv[0]: the program; a bare name is looked up in PATH
  std::string cwd;
  std::string term = "xterm-256color";
  int rows = 25;
  int cols = 80;
  // "NAME=value", set after the harness's own: LANG=C.UTF-8, and no LC_ALL,
  // TERMINFO, ESCDELAY, COLUMNS or LINES from the caller's environment.
  std::vector<std::string> extra_env;
};

class Terminal {
 public:
  explicit Terminal(const SpawnOptions& options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads what the program wrote for up to `ms` milliseconds.
  void Pump(int ms);
  // Waits up to `timeout_ms` for output and takes what one read gives;
  // returns the number of bytes (0 on timeout or when the program is gone).
  std::size_t ReadOnce(int timeout_ms);
  // Pumps until pred() holds or the timeout passes; returns pred().
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000);
  bool WaitForText(std::string_view utf8, int timeout_ms = 10000);
  bool WaitForRowText(int row, std::string_view utf8, int timeout_ms = 10000);

  // Screen contents, rows and columns 1-based as on the PC screen.
  std::string RowText(int row) const;  // UTF-8, trailing blanks kept
  std::string Row(int row) const;      // UTF-8, trailing blanks cut
  std::string ScreenText() const;      // all rows joined with '\n'
  ScreenCell Cell(int col, int row) const;
  int CursorRow() const { return cursor_row_ + 1; }
  int CursorCol() const { return cursor_col_ + 1; }
  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  int Bells() const { return bells_; }
  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const { return output_; }
  // The bytes written since the last call.
  std::string TakeOutput();

  // Typed through the emulator's keyboard, one character at a time.
  void Type(std::string_view utf8);
  void Key(int vterm_key);  // VTERM_KEY_* from <vterm.h>
  // Raw bytes to the program, as a terminal would send them.
  void Send(std::string_view bytes);
  void Resize(int rows, int cols);
  void Signal(int signo);

  // Waits for the program to end; returns its exit code, 128+signal when a
  // signal ended it, or -1 on timeout (the program is then killed).  With
  // `usage`, also the processor time the program used.
  int WaitExit(int timeout_ms = 15000, rusage* usage = nullptr);
  // The exit code as WaitExit gives it once the program has ended, with its
  // processor time in `usage`; nothing while it runs.  Neither waits nor
  // reads.
  std::optional<int> Exited(rusage* usage = nullptr);
  // What of the terminal's modes differs now from the modes at the start,
  // a field a line ("c_lflag 0x8a3b -> 0x8a31"); empty when the program put
  // them all back.
  std::string ModeChanges() const;
  bool ModesRestored() const { return ModeChanges().empty(); }
  bool Started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int master_fd() const { return master_; }

  // For callbacks.
  void SetCursor(int row, int col) { cursor_row_ = row; cursor_col_ = col; }
  void SetCursorVisible(bool v) { cursor_visible_ = v; }
  void SetAltScreen(bool v) { alt_screen_ = v; }
  void Bell() { ++bells_; }

 private:
  void FlushKeyboard();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  int exit_code_ = -2;
  int rows_ = 25;
  int cols_ = 80;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int bells_ = 0;
  termios modes_before_{};
  rusage usage_{};  // the program's, once it has ended
  std::string output_;
  std::size_t taken_ = 0;  // bytes of output_ handed out by TakeOutput
};

// How often a running process was woken: its voluntary and involuntary
// context switches so far, from /proc/<pid>/status (0 once it is gone).
long WakeUpsOf(pid_t pid);

}  // namespace e2e

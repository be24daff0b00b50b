// Runs a real program in a pseudo-terminal and reads its screen through
// libvterm, an independent terminal emulator, so that the end-to-end tests
// see what a person would see: glyphs, colours, blink, cursor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
};

struct SpawnOptions {
  std::vector<std::string> argv;   // argv[0] is the program path
  std::string cwd;
  std::string term = "xterm-256color";
  int rows = 25;
  int cols = 80;
  std::vector<std::string> extra_env;  // "NAME=value"
};

class Terminal {
 public:
  explicit Terminal(const SpawnOptions& options);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads what the program wrote for up to `ms` milliseconds.
  void Pump(int ms);
  // Pumps until pred() holds or the timeout passes; returns pred().
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000);
  bool WaitForText(std::string_view utf8, int timeout_ms = 10000);
  bool WaitForRowText(int row, std::string_view utf8, int timeout_ms = 10000);

  // Screen contents, rows and columns 1-based as on the PC screen.
  std::string RowText(int row) const;  // UTF-8, trailing blanks kept
  std::string ScreenText() const;      // all rows joined with '\n'
  ScreenCell Cell(int col, int row) const;
  int CursorRow() const { return cursor_row_ + 1; }
  int CursorCol() const { return cursor_col_ + 1; }
  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const { return output_; }

  void Type(std::string_view utf8);
  void Key(int vterm_key);  // VTERM_KEY_* from <vterm.h>
  void Resize(int rows, int cols);
  void Signal(int signo);

  // Waits for the program to end; returns its exit code, 128+signal when a
  // signal ended it, or -1 on timeout (the program is then killed).
  int WaitExit(int timeout_ms = 15000);
  pid_t pid() const { return pid_; }
  int master_fd() const { return master_; }

  // For callbacks.
  void SetCursor(int row, int col) { cursor_row_ = row; cursor_col_ = col; }
  void SetCursorVisible(bool v) { cursor_visible_ = v; }
  void SetAltScreen(bool v) { alt_screen_ = v; }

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
  std::string output_;
};

// A temporary directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;  // empty when missing
  bool Exists(std::string_view name) const;
  // Copies a program into the directory (data files lie beside the program).
  std::string InstallProgram(const std::string& from, std::string_view as_name) const;

 private:
  std::string path_;
};

// The standalone modem simulator serving a link in a directory.
class ModemSimulator {
 public:
  ModemSimulator(const std::string& link_path, std::vector<std::string> options = {});
  ~ModemSimulator();
  // Everything the simulator printed so far.
  std::string Output();
  bool WaitForOutput(std::string_view text, int timeout_ms = 20000);
  void Stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  std::string link_;
};

std::string ProgramPath(std::string_view name);  // the built PiepOmat, PO-CFG, piepomat-modem

}  // namespace e2e

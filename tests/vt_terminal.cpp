/*
 * Runs a program on a pseudo-terminal and feeds what it writes to libvterm, whose screen the tests
 * then query. Bytes move only when something reads: ReadOnce() takes them from the master, keeps
 * them raw in output_ and hands them to the emulator, whose callbacks update the cursor, bell and
 * screen flags. Keys go the other way, encoded by the emulator and written to the master by
 * FlushKeyboard(). The screen therefore shows the state at the last read, so a test has to pump or
 * wait before it looks. An exit code of -2 means that the child has not been reaped yet.
 */
#include "tests/vt_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "machine/cp437.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The emulator counts from 0 and the position is stored that way; CursorRow() and CursorCol() add
// the 1.
int MovecursorCb(VTermPos pos, VTermPos, int visible, void* user) {
  auto* t = static_cast<Terminal*>(user);
  t->SetCursor(pos.row, pos.col);
  t->SetCursorVisible(visible != 0);
  return 1;
}

int SettermpropCb(VTermProp prop, VTermValue* val, void* user) {
  auto* t = static_cast<Terminal*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) t->SetCursorVisible(val->boolean != 0);
  if (prop == VTERM_PROP_ALTSCREEN) t->SetAltScreen(val->boolean != 0);
  return 1;
}

int BellCb(void* user) {
  static_cast<Terminal*>(user)->Bell();
  return 1;
}

VTermScreenCallbacks MakeCallbacks() {
  VTermScreenCallbacks cb{};
  cb.movecursor = MovecursorCb;
  cb.settermprop = SettermpropCb;
  cb.bell = BellCb;
  return cb;
}

// libvterm keeps the pointer and does not copy the table, so it must outlive every Terminal.
const VTermScreenCallbacks kCallbacks = MakeCallbacks();

using platform::AppendUtf8;
using platform::DecodeUtf8;

// Follows the shell's convention: exit 7 gives 7, death by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

winsize WindowOf(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return ws;
}

// "c_cc[VMIN]", or the index where the slot has no name here.
std::string ControlCharName(std::size_t index) {
  static const std::pair<std::size_t, const char*> kNames[] = {
      {VINTR, "VINTR"}, {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"},
      {VEOF, "VEOF"},   {VTIME, "VTIME"}, {VMIN, "VMIN"},     {VSTART, "VSTART"},
      {VSTOP, "VSTOP"}, {VSUSP, "VSUSP"}, {VEOL, "VEOL"},     {VEOL2, "VEOL2"},
  };
  for (const auto& [slot, name] : kNames) {
    if (slot == index) return std::string("c_cc[") + name + "]";
  }
  return "c_cc[" + std::to_string(index) + "]";
}

}  // namespace

Terminal::Terminal(const SpawnOptions& options) : rows_(options.rows), cols_(options.cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Set before the reset below, so that the state the reset announces already reaches this object.
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  // Bold turns the low palette colours into bright ones: bold yellow, ANSI 3, is read back as 11.
  vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
  vterm_screen_reset(screen_, 1);

  // forkpty by hand: the modes are read before the program can change them.
  winsize ws = WindowOf(rows_, cols_);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  tcgetattr(slave, &modes_before_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    // Starts a new session with the slave as controlling terminal and as standard input, output
    // and error. The codes 125, 126 and 127 tell which step before the program failed.
    if (login_tty(slave) != 0) _exit(125);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    setenv("TERM", options.term.c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("TERMINFO");
    unsetenv("ESCDELAY");
    unsetenv("COLUMNS");
    unsetenv("LINES");
    // Comes after the settings above, so a test can override them. putenv keeps the pointer it is
    // given, hence the copy.
    for (const auto& e : options.extra_env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());  // a bare name is looked up in PATH
    _exit(127);
  }
  // While the parent held the slave open, the master would never report that the program had gone.
  close(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
  // Once reaped, the process number may belong to another process, so only an unreaped child is
  // killed.
  if (pid_ > 0 && exit_code_ == -2) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

std::size_t Terminal::ReadOnce(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  char buf[16384];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) {
    // EIO: the program is gone and the slave closed; poll says so at once.
    if (n < 0 && errno != EAGAIN && errno != EINTR) usleep(1000);
    return 0;
  }
  auto got = static_cast<std::size_t>(n);
  // The raw bytes are kept beside the emulator's picture, because Output() and TakeOutput() must
  // give exactly what was written.
  output_.append(buf, got);
  vterm_input_write(vt_, buf, got);
  FlushKeyboard();  // answers to terminal queries (cursor reports)
  return got;
}

// Spends the whole time even when output comes early, then goes on with a zero timeout until a
// read brings nothing.
void Terminal::Pump(int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // A negative timeout would make poll wait without end.
    if (left < 0) left = 0;
    if (ReadOnce(static_cast<int>(left)) == 0 && left == 0) return;
  }
}

// The condition is tested before the first pump and once more after the deadline, so a timeout of
// 0 still tests it once.
bool Terminal::WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (pred()) return true;
    Pump(20);
  }
  return pred();
}

bool Terminal::WaitForText(std::string_view utf8, int timeout_ms) {
  return WaitFor([&] { return ScreenText().find(utf8) != std::string::npos; }, timeout_ms);
}

bool Terminal::WaitForRowText(int row, std::string_view utf8, int timeout_ms) {
  return WaitFor([&] { return RowText(row).find(utf8) != std::string::npos; }, timeout_ms);
}

ScreenCell Terminal::Cell(int col, int row) const {
  ScreenCell out;
  VTermScreenCell c{};
  VTermPos pos{row - 1, col - 1};
  // A position off the screen gives the default cell: empty text and colours of -1, unlike a blank
  // cell, whose text is a space.
  if (vterm_screen_get_cell(screen_, pos, &c) == 0) return out;
  if (c.chars[0] == 0) {
    out.text.push_back(' ');
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) AppendUtf8(out.text, c.chars[i]);
  }
  out.default_fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  out.default_bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  // A colour given as RGB is neither default nor indexed; fg or bg then stays -1, and the ANSI
  // fields keep 7 and 0.
  const bool indexed_fg = !out.default_fg && VTERM_COLOR_IS_INDEXED(&c.fg);
  const bool indexed_bg = !out.default_bg && VTERM_COLOR_IS_INDEXED(&c.bg);
  if (indexed_fg) out.ansi_fg = c.fg.indexed.idx;
  if (indexed_bg) out.ansi_bg = c.bg.indexed.idx;
  // An 8-colour terminal shows a bright foreground as bold.
  if (c.attrs.bold && out.ansi_fg < 8) out.ansi_fg += 8;
  // The program tells ncurses that the terminal's own colours are light grey
  // on black, so default colours stand for 7 and 0.
  if (out.default_fg) {
    out.fg = 7;
  } else if (indexed_fg) {
    out.fg = c.fg.indexed.idx;
  }
  if (out.default_bg) {
    out.bg = 0;
  } else if (indexed_bg) {
    out.bg = c.bg.indexed.idx;
  }
  // Swapped only after the defaults have become numbers, so reversed default colours read as 0 on
  // 7. The default_fg and default_bg flags still describe the colours before the swap.
  if (c.attrs.reverse) {
    std::swap(out.fg, out.bg);
    std::swap(out.ansi_fg, out.ansi_bg);
  }
  // ANSI orders the colours red-green-yellow-blue..., the PC blue-green-
  // cyan-red...; the tests speak in PC colours.  The swap is its own inverse.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Bit 8 is brightness and stays; the low three bits are mapped. ANSI 11 is 8 + 3 and becomes 8 +
  // 6 = 14; ANSI 12 is 8 + 4 and becomes 8 + 1 = 9. Palette entries from 16 up pass unchanged.
  if (out.fg >= 0 && out.fg < 16) out.fg = (out.fg & 8) | kAnsiToPc[out.fg & 7];
  if (out.bg >= 0 && out.bg < 16) out.bg = (out.bg & 8) | kAnsiToPc[out.bg & 7];
  out.blink = c.attrs.blink != 0;
  out.bold = c.attrs.bold != 0;
  return out;
}

std::string Terminal::RowText(int row) const {
  std::string s;
  // A glyph may take several bytes, so a byte offset in the result is not a column number.
  for (int col = 1; col <= cols_; ++col) s += Cell(col, row).text;
  return s;
}

std::string Terminal::Row(int row) const {
  std::string s = RowText(row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Terminal::ScreenText() const {
  std::string s;
  for (int row = 1; row <= rows_; ++row) {
    s += RowText(row);
    // The line break keeps a search from matching across two rows; text that wraps is not found as
    // one piece.
    s.push_back('\n');
  }
  return s;
}

std::string Terminal::TakeOutput() {
  // Only the mark moves; output_ stays whole for Output().
  std::string s = output_.substr(taken_);
  taken_ = output_.size();
  return s;
}

// Encoded keys and the emulator's answers to queries wait in the same buffer, so both typing and
// reading end here.
void Terminal::FlushKeyboard() {
  char out[4096];
  for (;;) {
    size_t n = vterm_output_read(vt_, out, sizeof out);
    if (n == 0) break;
    Send(std::string_view(out, n));
  }
}

void Terminal::Send(std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(master_, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      // The master does not block, so a full input queue shows as EAGAIN and the write is tried
      // again until the program reads. Errors other than this and EINTR end the call with the rest
      // unsent.
      if (errno == EAGAIN) {
        usleep(1000);
        continue;
      }
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(w);
  }
}

void Terminal::Type(std::string_view utf8) {
  // Characters go one by one, like typing, so that the program's key
  // decoder sees each as it comes.
  // A broken sequence in a test's text types U+FFFD, as a terminal shows it.
  std::size_t i = 0;
  while (i < utf8.size()) {
    // DecodeUtf8 moves i forward, also past a broken byte; nothing else in the loop does.
    const std::uint32_t cp = DecodeUtf8(utf8, i).value_or(U'\uFFFD');
    if (cp == '\r') {
      vterm_keyboard_key(vt_, VTERM_KEY_ENTER, VTERM_MOD_NONE);
    } else if (cp == 0x1B) {
      vterm_keyboard_key(vt_, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    } else {
      vterm_keyboard_unichar(vt_, cp, VTERM_MOD_NONE);
    }
    FlushKeyboard();
    // The longer pause after Escape lets the program take it as a key of its own, not as the start
    // of a sequence with the next character.
    Pump(cp == 0x1B ? 120 : 15);
  }
}

void Terminal::Key(int vterm_key) {
  vterm_keyboard_key(vt_, static_cast<VTermKey>(vterm_key), VTERM_MOD_NONE);
  FlushKeyboard();
  Pump(30);
}

void Terminal::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The emulator gets the new size first, so that it is ready when the program learns of the
  // change and redraws.
  vterm_set_size(vt_, rows, cols);
  winsize ws = WindowOf(rows, cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void Terminal::Signal(int signo) {
  if (pid_ > 0) kill(pid_, signo);
}

std::optional<int> Terminal::Exited(rusage* usage) {
  if (exit_code_ == -2) {
    int status = 0;
    // A child can be reaped only once, so its code and usage are kept and later calls answer from
    // them.
    if (wait4(pid_, &status, WNOHANG, &usage_) != pid_) return std::nullopt;
    exit_code_ = ExitCodeOf(status);
  }
  if (usage != nullptr) *usage = usage_;
  return exit_code_;
}

int Terminal::WaitExit(int timeout_ms, rusage* usage) {
  if (exit_code_ != -2) return *Exited(usage);
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (std::optional<int> code = Exited(usage)) {
      Pump(100);  // the last page
      return *code;
    }
    // Reading goes on during the wait, since a program whose output nobody takes would block in a
    // write and never end.
    Pump(20);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  wait4(pid_, &status, 0, &usage_);
  // Stored so that later calls and the destructor know the child is reaped; -1 marks the timeout,
  // where SIGKILL from elsewhere would give 137.
  exit_code_ = -1;
  if (usage != nullptr) *usage = usage_;
  return -1;
}

std::string Terminal::ModeChanges() const {
  // The master reads the modes of its slave, also after the program closed it.
  termios now{};
  // The message is not empty, so a failed read counts as modes not restored.
  if (tcgetattr(master_, &now) != 0) return std::string("the modes cannot be read: ") + std::strerror(errno);
  std::string changes;
  auto field = [&](const char* name, unsigned long before, unsigned long after) {
    if (before == after) return;
    char line[96];
    std::snprintf(line, sizeof line, "%s 0x%lx -> 0x%lx\n", name, before, after);
    changes += line;
  };
  field("c_iflag", modes_before_.c_iflag, now.c_iflag);
  field("c_oflag", modes_before_.c_oflag, now.c_oflag);
  field("c_cflag", modes_before_.c_cflag, now.c_cflag);
  field("c_lflag", modes_before_.c_lflag, now.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) {
    field(ControlCharName(i).c_str(), modes_before_.c_cc[i], now.c_cc[i]);
  }
  return changes;
}

// The key is compared with its colon because extraction stops only at white space. Lines whose
// second word is no number are skipped, and a file that cannot be opened gives 0.
long WakeUpsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    long value = 0;
    if (in >> key >> value &&
        (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:")) {
      total += value;
    }
  }
  return total;
}

}  // namespace e2e

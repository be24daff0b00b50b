#include "tests/vt_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/cp437.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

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

VTermScreenCallbacks MakeCallbacks() {
  VTermScreenCallbacks cb{};
  cb.movecursor = MovecursorCb;
  cb.settermprop = SettermpropCb;
  return cb;
}

const VTermScreenCallbacks kCallbacks = MakeCallbacks();

using platform::AppendUtf8;

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Terminal::Terminal(const SpawnOptions& options) : rows_(options.rows), cols_(options.cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
  vterm_screen_reset(screen_, 1);

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    setenv("TERM", options.term.c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("TERMINFO");
    unsetenv("COLUMNS");
    unsetenv("LINES");
    for (const auto& e : options.extra_env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
  if (pid_ > 0 && exit_code_ == -2) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

void Terminal::Pump(int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
        vterm_input_write(vt_, buf, static_cast<size_t>(n));
        FlushKeyboard();  // answers to terminal queries (cursor reports)
        continue;
      }
      if (n < 0 && errno == EAGAIN) continue;
      // EIO: the program is gone and the slave closed.
      if (left == 0) return;
      usleep(1000);
    }
    if (left == 0) return;
  }
}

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
  if (vterm_screen_get_cell(screen_, pos, &c) == 0) return out;
  if (c.chars[0] == 0) {
    out.text = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) AppendUtf8(out.text, c.chars[i]);
  }
  // The program tells ncurses that the terminal's own colours are light grey
  // on black, so default colours stand for 7 and 0.
  out.default_fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  out.default_bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  if (VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) {
    out.fg = 7;
  } else if (VTERM_COLOR_IS_INDEXED(&c.fg)) {
    out.fg = c.fg.indexed.idx;
  }
  if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg)) {
    out.bg = 0;
  } else if (VTERM_COLOR_IS_INDEXED(&c.bg)) {
    out.bg = c.bg.indexed.idx;
  }
  if (c.attrs.reverse) std::swap(out.fg, out.bg);
  // ANSI orders the colours red-green-yellow-blue..., the PC blue-green-
  // cyan-red...; the tests speak in PC colours.  The swap is its own inverse.
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (out.fg >= 0 && out.fg < 16) out.fg = (out.fg & 8) | kAnsiToPc[out.fg & 7];
  if (out.bg >= 0 && out.bg < 16) out.bg = (out.bg & 8) | kAnsiToPc[out.bg & 7];
  out.blink = c.attrs.blink != 0;
  out.bold = c.attrs.bold != 0;
  return out;
}

std::string Terminal::RowText(int row) const {
  std::string s;
  for (int col = 1; col <= cols_; ++col) s += Cell(col, row).text;
  return s;
}

std::string Terminal::ScreenText() const {
  std::string s;
  for (int row = 1; row <= rows_; ++row) {
    s += RowText(row);
    s.push_back('\n');
  }
  return s;
}

void Terminal::FlushKeyboard() {
  char out[4096];
  for (;;) {
    size_t n = vterm_output_read(vt_, out, sizeof out);
    if (n == 0) break;
    size_t off = 0;
    while (off < n) {
      ssize_t w = write(master_, out + off, n - off);
      if (w < 0) {
        if (errno == EAGAIN) {
          usleep(1000);
          continue;
        }
        return;
      }
      off += static_cast<size_t>(w);
    }
  }
}

void Terminal::Type(std::string_view utf8) {
  // Characters go one by one, like typing, so that the program's key
  // decoder sees each as it comes.
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += len;
    if (cp == '\r') {
      vterm_keyboard_key(vt_, VTERM_KEY_ENTER, VTERM_MOD_NONE);
    } else if (cp == 0x1B) {
      vterm_keyboard_key(vt_, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    } else {
      vterm_keyboard_unichar(vt_, cp, VTERM_MOD_NONE);
    }
    FlushKeyboard();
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
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void Terminal::Signal(int signo) {
  if (pid_ > 0) kill(pid_, signo);
}

int Terminal::WaitExit(int timeout_ms) {
  if (exit_code_ != -2) return exit_code_;
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = ExitCodeOf(status);
      Pump(100);  // the last page
      return exit_code_;
    }
    Pump(20);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_code_ = -1;
  return -1;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "piepomat-e2e-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::Exists(std::string_view name) const { return std::filesystem::exists(File(name)); }

std::string TempDir::InstallProgram(const std::string& from, std::string_view as_name) const {
  std::string to = File(as_name);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  chmod(to.c_str(), 0755);
  return to;
}

ModemSimulator::ModemSimulator(const std::string& link_path, std::vector<std::string> options)
    : link_(link_path) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::string exe = ProgramPath("piepomat-modem");
    std::vector<std::string> args{exe};
    for (auto& o : options) args.push_back(o);
    args.push_back(link_path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  out_fd_ = fds[0];
  fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  // Wait until the link is there.
  for (int i = 0; i < 500 && !std::filesystem::is_symlink(link_); ++i) usleep(10000);
}

ModemSimulator::~ModemSimulator() { Stop(); }

std::string ModemSimulator::Output() {
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, static_cast<size_t>(n));
  }
  return output_;
}

bool ModemSimulator::WaitForOutput(std::string_view text, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (Output().find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return Output().find(text) != std::string::npos;
}

void ModemSimulator::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (out_fd_ >= 0) {
    Output();
    close(out_fd_);
    out_fd_ = -1;
  }
}

std::string ProgramPath(std::string_view name) {
  if (name == "PiepOmat") return PIEPOMAT_EXE;
  if (name == "PO-CFG") return PO_CFG_EXE;
  if (name == "piepomat-modem") return MODEM_EXE;
  throw std::runtime_error("unknown program");
}

}  // namespace e2e

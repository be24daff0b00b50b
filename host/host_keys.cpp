#include "host/host_keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <poll.h>
#include <term.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/signals.h"

#undef columns
#undef lines

namespace platform {

namespace {

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Something to read, or an end to find: a descriptor that is no longer
// valid (POLLNVAL) is read too, so its failed read ends the input.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// When a decoder holding half a sequence must be told of the pause: at the
// lone ESC's quiet time after the last input, then at the cut-off time.
std::int64_t PendingInputDue(const KeyDecoder& decoder, std::int64_t last_input_ms) {
  if (!decoder.Pending()) return -1;
  // The lone ESC is due at its quiet time, or at once once that has passed
  // (the next key source pump decides it).
  if (decoder.EscPending()) return last_input_ms + decoder.lone_esc_quiet_ms();
  const std::int64_t broken = last_input_ms + KeyDecoder::kBrokenSequenceMs;
  const std::int64_t now = MonotonicMs();
  return broken > now ? broken : now + KeyDecoder::kBrokenSequenceMs;
}

// Sequences that terminals send for the editing keys whatever TERM says
// (tmux sends Home/End as ESC [ 1 ~ and ESC [ 4 ~, which TERM=xterm does
// not list): taught to curses where its description has no key for them.
struct Fallback {
  const char* sequence;
  int code;
};

constexpr Fallback kFallbacks[] = {
    {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},   {"\033[7~", KEY_HOME},
    {"\033[8~", KEY_END},   {"\033[H", KEY_HOME},   {"\033[F", KEY_END},
    {"\033OH", KEY_HOME},   {"\033OF", KEY_END},    {"\033[2~", KEY_IC},
    {"\033[3~", KEY_DC},    {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},   {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},   {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},
    {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
};

// The modified editing keys have curses codes that are handed out at run
// time; they are found through their terminfo names.
struct Extended {
  const char* name;
  PcKey key;
};

constexpr Extended kExtended[] = {
    {"kUP", PcKey::kUp},    {"kDN", PcKey::kDown}, {"kRIT", PcKey::kRight}, {"kLFT", PcKey::kLeft},
    {"kHOM", PcKey::kHome}, {"kEND", PcKey::kEnd}, {"kPRV", PcKey::kPgUp},  {"kNXT", PcKey::kPgDn},
    {"kIC", PcKey::kIns},   {"kDC", PcKey::kDel},
};

// xterm's modifier suffixes: 2 Shift, 3 Alt, 4 Alt-Shift, 5 Ctrl,
// 6 Ctrl-Shift, 7 Ctrl-Alt, 8 Ctrl-Alt-Shift.
constexpr KeyModifier kBySuffix[] = {KeyModifier::kShift, KeyModifier::kAlt,  KeyModifier::kAlt,
                                     KeyModifier::kCtrl,  KeyModifier::kCtrl, KeyModifier::kCtrl,
                                     KeyModifier::kCtrl};

// The keys whose terminfo sequence may be a keypad key in application mode
// (ESC O and a letter), which curses turns into a key code (KEY_A1, codes
// handed out at run time for kpADD and the like, and on a VT100 even
// function keys: its kf9 is keypad 7) instead of the key's character.
constexpr const char* kKeypadNames[] = {
    "ka1",   "ka2",   "ka3",   "kb1",   "kb2",   "kb3",   "kc1",   "kc2",   "kc3",   "kent",
    "kpZRO", "kpADD", "kpSUB", "kpMUL", "kpDIV", "kpDOT", "kpCMA", "kpEQL", "kf0",   "kf1",
    "kf2",   "kf3",   "kf4",   "kf5",   "kf6",   "kf7",   "kf8",   "kf9",   "kf10",  "kf11",
    "kf12",
};

}  // namespace

TerminalKeys::TerminalKeys(const TerminalView& view) : view_(view) {
  for (const Fallback& f : kFallbacks) {
    if (key_defined(f.sequence) == 0) define_key(f.sequence, f.code);
  }
  for (const Extended& e : kExtended) {
    for (int suffix = 2; suffix <= 8; ++suffix) {
      std::string name = std::string(e.name) + std::to_string(suffix);
      char* s = tigetstr(name.c_str());
      if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0') continue;
      int code = key_defined(s);
      if (code > 0) decoder_.MapKeyCode(code, e.key, kBySuffix[suffix - 2]);
    }
  }
  for (const char* name : kKeypadNames) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0') continue;
    int code = key_defined(s);
    if (code > 0) decoder_.MapKeypadSequence(code, s);
  }
  last_input_ms_ = MonotonicMs();
}

void TerminalKeys::Pump(std::deque<std::uint8_t>& queue) {
  if (!view_.Active()) return;
  std::string out;
  // A poll first: get_wch would make a read call at every safe point.
  if (more_ || decoder_.Pending() || Readable(STDIN_FILENO)) {
    bool got = false;
    more_ = false;
    for (int i = 0; i < 256; ++i) {
      wint_t w = 0;
      int r = get_wch(&w);
      if (r == ERR) break;
      got = true;
      if (i == 255) more_ = true;
      if (r == KEY_CODE_YES) {
        decoder_.FeedKeyCode(static_cast<int>(w), out);
      } else {
        decoder_.FeedChar(static_cast<char32_t>(w), out);
      }
    }
    std::int64_t now = MonotonicMs();
    if (got) {
      last_input_ms_ = now;
    } else if (decoder_.Pending()) {
      decoder_.InputPaused(static_cast<int>(now - last_input_ms_), out);
    }
  }
  for (char c : out) queue.push_back(static_cast<std::uint8_t>(c));
}

std::int64_t TerminalKeys::NextDueMs() const {
  if (more_) return 0;  // curses holds input read ahead: at once
  return PendingInputDue(decoder_, last_input_ms_);
}

std::int64_t StreamKeys::NextDueMs() const {
  if (ended_ || !terminal_) return -1;
  return PendingInputDue(decoder_, last_input_ms_);
}

StreamKeys::StreamKeys(int fd) : fd_(fd) {
  if (isatty(fd_) != 0 && tcgetattr(fd_, &saved_modes_) == 0) {
    terminal_ = true;
    RememberTerminalModes(fd_);
    // Character at a time, no echo; ISIG stays so Ctrl-C is Ctrl-Break.
    // Ctrl-S and Ctrl-Q are keys, not flow control.
    termios t = saved_modes_;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
  }
  last_input_ms_ = MonotonicMs();
}

StreamKeys::~StreamKeys() {
  if (terminal_) {
    tcsetattr(fd_, TCSANOW, &saved_modes_);
    ForgetTerminalModes();
  }
}

void StreamKeys::Pump(std::deque<std::uint8_t>& queue) {
  if (ended_) return;
  // A file would be read in whole at once; the queue needs only what the
  // program will take soon.
  if (queue.size() >= 4096) return;
  std::string out;
  if (Readable(fd_)) {
    unsigned char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      last_input_ms_ = MonotonicMs();
      for (ssize_t i = 0; i < n; ++i) {
        if (terminal_) {
          decoder_.FeedByte(buffer[i], out);
        } else {
          out.push_back(static_cast<char>(buffer[i]));
        }
      }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      if (terminal_) decoder_.InputPaused(KeyDecoder::kBrokenSequenceMs, out);
      ended_ = true;
    }
  } else if (terminal_ && decoder_.Pending()) {
    decoder_.InputPaused(static_cast<int>(MonotonicMs() - last_input_ms_), out);
  }
  for (char c : out) queue.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace platform

#include "host/terminal_view.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/cp437.h"
#include "host/signals.h"

// term.h brings macros with everyday names.
#undef columns
#undef lines

namespace platform {

namespace {

// PC colour number to curses/ANSI colour: the PC counts blue-green-red,
// ANSI red-green-blue.  PC brown (6) is ANSI yellow.
constexpr short kPcToAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The glyphs need a UTF-8 locale whatever the user's language is.  Only the
// character type is taken from the environment: number formats and sorting
// of the rest of the program stay those of the C locale.
void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (!LocaleIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool HasCapability(const char* name) {
  char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<char*>(-1) && *s != '\0';
}

void WriteAll(int fd, const std::string& s) { (void)WriteAllWatchingEnd(fd, s.data(), s.size()); }

// Without colours the intensity bit is all that is left of a foreground:
// bright colours are highlights and show bold, but dark grey (08h, black
// with the bit) is the greyed-out text of a menu and must not look like
// one; it shows dim where the terminal can, else normal.
attr_t MonochromeIntensity(std::uint8_t attr) {
  if ((attr & 0x0F) == 0x08) return A_DIM;
  return (attr & 0x08) != 0 ? A_BOLD : A_NORMAL;
}

// The size curses is told the terminal has: what fits of the page, and one
// row and one column more where the terminal is larger.  curses keeps three
// copies of every cell it knows of and goes through all of them at each
// full redraw, so a 10000x10000 terminal would cost gigabytes and seconds
// for cells the page never reaches.  The spare row and column keep the
// page's last row and column from being the terminal's last as curses sees
// them: nothing is written there, so curses never has to guess where the
// cursor went after the right margin, nor avoid the corner cell.
constexpr int kCursesRows = Console::kRows + 1;
constexpr int kCursesColumns = Console::kColumns + 1;

int CursesSize(int terminal, int most) { return terminal < most ? terminal : most; }

// curses takes the size from LINES and COLUMNS when they are set, so the
// size for newterm goes there, and the user's values come back afterwards.
class SizeForCurses {
 public:
  SizeForCurses() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    Keep("LINES", lines_);
    Keep("COLUMNS", columns_);
    setenv("LINES", std::to_string(CursesSize(ws.ws_row, kCursesRows)).c_str(), 1);
    setenv("COLUMNS", std::to_string(CursesSize(ws.ws_col, kCursesColumns)).c_str(), 1);
    set_ = true;
  }
  ~SizeForCurses() {
    if (!set_) return;
    PutBack("LINES", lines_);
    PutBack("COLUMNS", columns_);
  }

 private:
  struct Saved {
    bool had = false;
    std::string value;
  };
  static void Keep(const char* name, Saved& saved) {
    const char* value = std::getenv(name);
    saved.had = value != nullptr;
    if (value != nullptr) saved.value = value;
  }
  static void PutBack(const char* name, const Saved& saved) {
    if (saved.had) {
      setenv(name, saved.value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  Saved lines_, columns_;
  bool set_ = false;
};

}  // namespace

int ColourPair(std::uint8_t attr, ColourMode mode) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  switch (mode) {
    case ColourMode::k16:
      return ((bg << 4) | fg) ^ 7;
    case ColourMode::k8:
      return ((bg << 3) | (fg & 7)) ^ 7;
    case ColourMode::kNone:
      break;
  }
  return 0;
}

std::string AttributeSgr(std::uint8_t attr, ColourMode mode) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  std::string s = "\x1b[0";
  if (mode == ColourMode::kNone) {
    if (bg != 0) s += ";7";
    if ((fg & 8) != 0 && fg != 8) s += ";1";  // dark grey is no highlight
  } else if ((attr & 0x7F) != 0x07) {
    if (fg & 8) {
      if (mode == ColourMode::k16) {
        s += ";9" + std::to_string(kPcToAnsi[fg & 7]);
      } else {
        s += ";1;3" + std::to_string(kPcToAnsi[fg & 7]);
      }
    } else {
      s += ";3" + std::to_string(kPcToAnsi[fg]);
    }
    s += ";4" + std::to_string(kPcToAnsi[bg]);
  }
  if (blink) s += ";5";
  s += "m";
  return s;
}

std::unique_ptr<TerminalView> TerminalView::Open() {
  if (isatty(STDOUT_FILENO) == 0) return nullptr;
  // A terminal that cannot place the cursor (TERM=dumb, a printing
  // terminal) would get a stream of garbage from curses; it gets the
  // plain transcript, as an unknown TERM does.
  int setup_error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &setup_error) != OK) return nullptr;
  const bool addressable = HasCapability("cup");
  del_curterm(cur_term);
  if (!addressable) return nullptr;
  UseUtf8Locale();
  std::unique_ptr<TerminalView> view(new TerminalView());
  // The modes as the shell left them: put back exactly at the end, and on
  // every emergency way out.
  view->have_saved_modes_ = tcgetattr(STDOUT_FILENO, &view->saved_modes_) == 0;
  RememberTerminalModes(STDOUT_FILENO);
  {
    SizeForCurses size;
    view->screen_ = newterm(nullptr, stdout, stdin);
  }
  if (view->screen_ == nullptr) {
    ForgetTerminalModes();
    return nullptr;
  }
  set_term(view->screen_);
  // cbreak keeps ISIG: Ctrl-C raises SIGINT (our Ctrl-Break) and Ctrl-Z
  // suspends, as the user of a shell expects.
  cbreak();
  noecho();
  nonl();  // Enter reads as 0Dh
  // Ctrl-S and Ctrl-Q are keys of the program, not the terminal's flow
  // control that would freeze the screen; curses keeps this mode as its
  // own, so it comes back after Ctrl-Z too.  The shell gets IXON back
  // with the saved modes.
  termios modes{};
  if (tcgetattr(STDOUT_FILENO, &modes) == 0 && (modes.c_iflag & IXON) != 0) {
    modes.c_iflag &= static_cast<tcflag_t>(~IXON);
    tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  intrflush(stdscr, FALSE);
  // Inserting or deleting characters in a row would shift the cells
  // beyond the ones curses knows of on a larger terminal; and curses is
  // never to scroll the terminal (idlok stays off).
  idcok(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  leaveok(stdscr, FALSE);

  if (has_colors() && start_color() == OK) {
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
      view->colour_mode_ = ColourMode::k16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      view->colour_mode_ = ColourMode::k8;
    }
  }
  if (view->colour_mode_ != ColourMode::kNone) {
    int fg_count = view->colour_mode_ == ColourMode::k16 ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < fg_count; ++fg) {
        int pair = ColourPair(static_cast<std::uint8_t>((bg << 4) | fg), view->colour_mode_);
        if (pair == 0) continue;
        auto curses_fg = static_cast<short>(kPcToAnsi[fg & 7] + (fg >= 8 ? 8 : 0));
        init_pair(static_cast<short>(pair), curses_fg, kPcToAnsi[bg]);
      }
    }
  }
  view->alternate_screen_ = HasCapability("smcup");
  // curses's own SIGWINCH handler is replaced: the view resizes itself.
  WatchScreenSignals();
  // Ctrl-Z stays curses's, with the terminal's whole height given back
  // for the shell first.
  ChainSuspendSignal();
  SetSuspendText(ScrollRegionGiveBack());
  return view;
}

TerminalView::~TerminalView() {
  if (!finished_) {
    // Not finished through the machine (an exception on the way): the
    // terminal is put back all the same.
    endwin();
    if (have_saved_modes_) tcsetattr(STDOUT_FILENO, TCSANOW, &saved_modes_);
    ForgetTerminalModes();
  }
  UnchainSuspendSignal();
  if (screen_ != nullptr) delscreen(screen_);
  // The view goes with its machine: the signal handlers must not reach
  // for a machine that is gone.
  ReleaseSignalHandlers();
}

void TerminalView::Refresh(const Console& console) { Update(console, false); }

void TerminalView::Show(const Console& console) { Update(console, true); }

void TerminalView::Update(const Console& console, bool forced) {
  if (finished_) return;
  bool everything = !shown_valid_;
  if (TakeResizeSignal()) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resizeterm(CursesSize(ws.ws_row, kCursesRows), CursesSize(ws.ws_col, kCursesColumns));
    }
    SetSuspendText(ScrollRegionGiveBack());
    everything = true;
  }
  if (TakeContinueSignal()) {
    // Back from Ctrl-Z: the shell had the terminal meanwhile.
    reset_prog_mode();
    everything = true;
  }
  // 07h written to the console sounds the terminal's bell, once per code.
  if (console.bell_count != bells_rung_) {
    if (console.bell_count > bells_rung_) beep();
    bells_rung_ = console.bell_count;
  }
  int visible = console.CursorVisible() ? 1 : 0;
  if (!everything && shown_cursor_visible_ == visible &&
      shown_cursor_x_ == console.CursorColumn() && shown_cursor_y_ == console.CursorRow() &&
      std::memcmp(shown_.data(), console.VideoMemory(), shown_.size()) == 0) {
    held_back_ = false;
    return;
  }
  if (!forced && !everything) {
    std::int64_t now = MonotonicMs();
    if (now - last_frame_ms_ < kMinFrameMs) {
      held_back_ = true;  // drawn at a later safe point; an idle poll wakes for it
      return;
    }
  }
  Draw(console, everything);
}

void TerminalView::Draw(const Console& console, bool everything) {
  const std::uint8_t* page = console.VideoMemory();
  int rows = LINES < Console::kRows ? LINES : Console::kRows;
  int cols = COLS < Console::kColumns ? COLS : Console::kColumns;
  if (everything) {
    werase(stdscr);
    clearok(curscr, TRUE);
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      std::size_t i = static_cast<std::size_t>(y * Console::kColumns + x) * 2;
      if (!everything && shown_[i] == page[i] && shown_[i + 1] == page[i + 1]) continue;
      std::uint8_t ch = page[i];
      std::uint8_t attr = page[i + 1];
      attr_t a = A_NORMAL;
      if (attr & 0x80) a |= A_BLINK;
      if (colour_mode_ == ColourMode::k8 && (attr & 0x08)) a |= A_BOLD;
      if (colour_mode_ == ColourMode::kNone) {
        if (attr & 0x70) a |= A_REVERSE;
        a |= MonochromeIntensity(attr);
      }
      wchar_t glyph[2] = {static_cast<wchar_t>(kCp437ToUnicode[ch]), 0};
      cchar_t cell;
      setcchar(&cell, glyph, a, static_cast<short>(ColourPair(attr, colour_mode_)), nullptr);
      // The bottom-right cell is drawn but reported as ERR (the cursor
      // cannot advance past it); that is no failure.
      mvwadd_wch(stdscr, y, x, &cell);
    }
  }
  const bool too_small = LINES < Console::kRows || COLS < Console::kColumns;
  if (too_small) DrawTooSmallNotice();
  int cx = console.CursorColumn() - 1;
  int cy = console.CursorRow() - 1;
  bool on_screen = cx >= 0 && cy >= 0 && cx < COLS && cy < LINES;
  int visible = console.CursorVisible() && on_screen ? 1 : 0;
  if (everything || visible != shown_cursor_visible_) curs_set(visible);
  if (on_screen) wmove(stdscr, cy, cx);
  wrefresh(stdscr);

  std::memcpy(shown_.data(), page, shown_.size());
  shown_valid_ = true;
  shown_cursor_x_ = console.CursorColumn();
  shown_cursor_y_ = console.CursorRow();
  shown_cursor_visible_ = console.CursorVisible() ? 1 : 0;
  last_frame_ms_ = MonotonicMs();
  held_back_ = false;
}

std::int64_t TerminalView::HeldFrameDueMs() const {
  return held_back_ && !finished_ ? last_frame_ms_ + kMinFrameMs : -1;
}

// A terminal smaller than the page shows what fits, under one line that
// says why the rest is missing; the program goes on underneath, and the
// whole page is back as soon as the terminal is large enough.  The line is
// written again with every frame, over whatever the page changed there;
// curses sends nothing for it when it is unchanged.
void TerminalView::DrawTooSmallNotice() {
  std::wstring text = L" Fenster zu klein: 80x25 Zeichen n\u00F6tig ";
  const int width = COLS < Console::kColumns ? COLS : Console::kColumns;
  if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
  constexpr std::uint8_t kNoticeAttr = 0x4F;  // bright white on red
  attr_t a = A_NORMAL;
  if (colour_mode_ == ColourMode::k8) a |= A_BOLD;
  if (colour_mode_ == ColourMode::kNone) a |= A_REVERSE;
  auto pair = static_cast<short>(ColourPair(kNoticeAttr, colour_mode_));
  for (int x = 0; x < width; ++x) {
    wchar_t glyph[2] = {x < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(x)] : L' ', 0};
    cchar_t cell;
    setcchar(&cell, glyph, a, pair, nullptr);
    mvwadd_wch(stdscr, 0, x, &cell);
  }
}

void TerminalView::Finish(const Console& console) {
  if (finished_) return;
  Draw(console, !shown_valid_);
  finished_ = true;
  SetSuspendText({});
  curs_set(1);
  endwin();
  GiveBackScrollRegion();
  LeaveFinalPage(console);
  if (have_saved_modes_) tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_modes_);
  ForgetTerminalModes();
}

// curses sets the scrolling region to the rows it believes in, and on a
// terminal taller than that endwin leaves it so: every line feed on the
// last of those rows, the signal line's or the shell's, would scroll the
// page up inside it instead of reaching the rows below.  The whole
// terminal scrolls again from here on.  Setting the region moves the
// cursor home, so it is kept around that where the terminal can.
void TerminalView::GiveBackScrollRegion() {
  const std::string out = ScrollRegionGiveBack();
  if (!out.empty()) WriteAll(STDOUT_FILENO, out);
}

// The terminal's whole height as its scrolling region, the cursor kept;
// empty when curses has all of it already.
std::string TerminalView::ScrollRegionGiveBack() {
  const int rows = TerminalRows();
  if (rows <= LINES || !HasCapability("csr")) return {};
  std::string out;
  const bool keep_cursor = HasCapability("sc") && HasCapability("rc");
  if (keep_cursor) out += tigetstr("sc");
  out += tiparm(tigetstr("csr"), 0, rows - 1);
  if (keep_cursor) out += tigetstr("rc");
  return out;
}

// The terminal's own height; curses's LINES is capped to the page.
int TerminalView::TerminalRows() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return LINES;
  return ws.ws_row;
}

// One row of the page as plain SGR and UTF-8, for the terminal after
// endwin.  Blank cells in 07h at the end of the row are erased rather than
// written, so a copied line has no trailing spaces.
void TerminalView::AppendPageRow(std::string& out, const Console& console, int y, int cols) const {
  int end = cols;
  while (end > 0 && console.CellAt(end, y) == Cell{' ', 0x07}) --end;
  int attr = -1;
  for (int x = 1; x <= end; ++x) {
    Cell c = console.CellAt(x, y);
    if (c.attr != attr) {
      out += AttributeSgr(c.attr, colour_mode_);
      attr = c.attr;
    }
    AppendUtf8(out, kCp437ToUnicode[c.ch]);
  }
  out += "\x1b[0m";
  if (end < cols) out += "\x1b[K";
}

// After endwin the terminal is back on its normal screen.  Where curses ran
// on the alternate screen, the final page is written again there, below
// whatever the shell had shown, so it stays as a DOS screen stays after the
// program; then the cursor goes to the console cursor, where the shell's
// prompt will appear.  A program broken off (Ctrl-C, a signal, a run-time
// error) left its cursor wherever it was, inside a window as likely as
// not: the prompt goes to the start of the row below the page's last
// written row instead.
void TerminalView::LeaveFinalPage(const Console& console) {
  std::string out;
  int cols = COLS < Console::kColumns ? COLS : Console::kColumns;
  int last_row = Console::kRows;  // 1-based; 0 for an empty page
  while (last_row > 0) {
    bool blank = true;
    for (int x = 1; x <= Console::kColumns && blank; ++x) {
      blank = console.CellAt(x, last_row) == Cell{' ', 0x07};
    }
    if (!blank) break;
    --last_row;
  }
  if (!alternate_screen_) {
    // Without an alternate screen the page is still there; endwin left the
    // cursor at the start of the last row curses knows of and erased that
    // row in the terminal's own colours, so a page row there is written
    // again.
    if (LINES <= Console::kRows) {
      out = "\x1b[" + std::to_string(LINES) + ";1H";
      AppendPageRow(out, console, LINES, cols);
      WriteAll(STDOUT_FILENO, out);
      out.clear();
    }
    const int rows = TerminalRows();
    if (broken_off_) {
      int row = last_row + 1;
      if (row > rows) {
        out = "\x1b[" + std::to_string(rows) + ";1H\r\n";
      } else {
        out = "\x1b[" + std::to_string(row) + ";1H";
      }
      WriteAll(STDOUT_FILENO, out);
      return;
    }
    int row = console.CursorRow() - 1;
    int col = console.CursorColumn() - 1;
    if (row >= rows) row = rows - 1;
    if (col >= COLS) col = COLS - 1;
    out = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    WriteAll(STDOUT_FILENO, out);
    return;
  }
  out = "\r";
  for (int y = 1; y <= Console::kRows; ++y) {
    AppendPageRow(out, console, y, cols);
    if (y < Console::kRows) out += "\r\n";
  }
  if (broken_off_) {
    // The cursor stands at the end of the page's last row.
    int up = Console::kRows - (last_row + 1);
    out += "\r";
    if (up < 0) out += "\n";
    if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
    WriteAll(STDOUT_FILENO, out);
    return;
  }
  int up = Console::kRows - console.CursorRow();
  out += "\r";
  if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
  int right = console.CursorColumn() - 1;
  if (right >= cols) right = cols - 1;
  if (right > 0) out += "\x1b[" + std::to_string(right) + "C";
  WriteAll(STDOUT_FILENO, out);
}

}  // namespace platform

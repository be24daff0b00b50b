/*
 * Checks DrawWindow and AwaitKey against a simulated console, keyboard and clock by looking at
 * what they leave behind: characters, attributes, text window, cursor and elapsed time. The window
 * tests usually fill the screen with a computed pattern, draw, and then compare cells with the
 * pattern or with the expected frame, inside and shadow. The key tests put keystrokes and
 * observations on the simulated clock before calling AwaitKey, since the call returns only when
 * its wait is over. Screen coordinates count from 1, while the cursor position is relative to the
 * current text window.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/console.h"
#include "testing/test_machine.h"
#include "screen/toolkit.h"
#include "strings/counted_string.h"

namespace screen {
namespace {

using platform::Cell;
using platform::CellText;

// UTF-8 literals as the std::string that Cp437ToUtf8 gives.
std::string operator""_u(const char8_t* s, std::size_t n) {
  // From C++20 on, u8 literals have type char8_t, which does not convert to std::string, hence the
  // cast. The length n counts bytes, not characters: a box-drawing character such as ┌ takes
  // three.
  return std::string(reinterpret_cast<const char*>(s), n);
}
using platform::Console;

// A screen where every cell differs from its neighbours, so that kept and
// overwritten cells can be told apart.
void FillPattern(Console& c) {
  // The letter moves on by one with each step right or down, and the attribute follows the column,
  // so diagonal neighbours with the same letter still differ. Cell (20, 12) gets 'A' + 32 % 26 =
  // 'G' in 0x20 + 20 % 7 = 0x26. No cell holds a space, and the attributes stay within 0x20 to
  // 0x26, apart from the colours the tests draw with.
  for (int y = 1; y <= Console::kRows; ++y) {
    for (int x = 1; x <= Console::kColumns; ++x) {
      c.PutCell(x, y, Cell{static_cast<std::uint8_t>('A' + (x + y) % 26),
                           static_cast<std::uint8_t>(0x20 + (x % 7))});
    }
  }
}

// Computes what FillPattern stored at a position without reading the screen, so it still gives the
// old cell after a window was drawn there. The two formulas must stay identical; a change to one
// alone makes the checks for untouched cells fail.
Cell PatternCell(int x, int y) {
  return Cell{static_cast<std::uint8_t>('A' + (x + y) % 26), static_cast<std::uint8_t>(0x20 + (x % 7))};
}

// Gives the pattern letter as UTF-8, so that it can be joined with frame literals and compared
// with the result of CellText.
std::string PatternText(int x, int y) {
  return strings::Cp437ToUtf8(std::string(1, static_cast<char>(PatternCell(x, y).ch)));
}

// Repeats a whole string because a frame character is several bytes in UTF-8, which the
// count-and-char constructor of std::string cannot repeat. A count of zero or less gives an empty
// string.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// GoogleTest builds a new fixture for each test, so no test sees the screen, keys or clock of
// another. The machine has to be declared first: the toolkit and the console reference are
// initialised from it, in order of declaration.
struct WindowTest : ::testing::Test {
  platform::TestMachine tm;
  Toolkit ui{tm.machine()};
  Console& c = tm.console();
};

// ---- Frame styles -------------------------------------------------------------

TEST_F(WindowTest, EveryStyleDrawsItsEightFrameCharacters) {
  // The frames as they look, clockwise from the top-left corner.
  const char8_t* const looks[15] = {
      u8"████████", u8"█▀███▄██", u8"███▐███▌", u8"▄▄▄█▀▀▀█", u8"▐█▌▌▌█▐▐",
      u8"▐▀▌▌▌▄▐▐", u8"┌─┐│┘─└│", u8"╓─╖║╜─╙║", u8"╒═╕│╛═╘│", u8"╔═╗║╝═╚║",
      u8"+-+|+-+|", u8"+=+|+=+|", u8"********", u8"■■■■■■■■", u8"········",
  };
  for (std::uint8_t style = 0; style < 15; ++style) {
    SCOPED_TRACE(style);
    // In code page 437 each frame character is one byte, so after the conversion byte i is frame
    // character i. The size is asserted before the bytes are indexed.
    const std::string want = strings::Utf8ToCp437(looks[style]);
    ASSERT_EQ(want.size(), 8u);
    // The cast to an unsigned byte matters because char may be signed, and line characters such as
    // 0xC4 would then compare as negative numbers.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(FrameStyles[style][i], static_cast<std::uint8_t>(want[i]));

    // The previous round left the text window at the inside of its frame, so the full screen is
    // selected again before it is cleared.
    c.SetWindow(1, 1, 80, 25);
    c.ClrScr();
    DrawWindow(ui, {.left = 10, .top = 5, .right = 12, .bottom = 5,
                    .style = style, .inside_attr = 0x1F, .frame_attr = 0x4E});
    // Collects the cells in the order of the table, clockwise from the top-left corner. The inside
    // is columns 10 to 12 of row 5, so the frame runs from (9, 4) to (13, 6), and column 11
    // samples the top and bottom sides away from the corners.
    const std::string drawn = {
        static_cast<char>(c.CellAt(9, 4).ch),   static_cast<char>(c.CellAt(11, 4).ch),
        static_cast<char>(c.CellAt(13, 4).ch),  static_cast<char>(c.CellAt(13, 5).ch),
        static_cast<char>(c.CellAt(13, 6).ch),  static_cast<char>(c.CellAt(11, 6).ch),
        static_cast<char>(c.CellAt(9, 6).ch),   static_cast<char>(c.CellAt(9, 5).ch),
    };
    EXPECT_EQ(drawn, want);
  }
}

TEST_F(WindowTest, StyleOutsideTheTableDrawsTheSingleLine) {
  // The table is indexed from 0 to 14, so 15 is the first number past its end.
  DrawWindow(ui, {.left = 10, .top = 5, .right = 12, .bottom = 5,
                  .style = 15, .inside_attr = 0x1F, .frame_attr = 0x1F});
  EXPECT_EQ(CellText(c, 4, 9, 13), u8"┌───┐"_u);
  EXPECT_EQ(CellText(c, 5, 9, 13), u8"│   │"_u);
  EXPECT_EQ(CellText(c, 6, 9, 13), u8"└───┘"_u);
}

// ---- Drawing at once ----------------------------------------------------------

TEST_F(WindowTest, FramedWindowWithShadowCoversExactlyFrameInsideAndShadow) {
  FillPattern(c);
  // Differs from both colours of the window, so the check of the text attribute at the end shows
  // that the inside attribute replaced it.
  c.SetTextAttr(0x5A);
  DrawWindow(ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                  .inside_attr = 0x1F, .frame_attr = 0x1E, .shadow = true});

  // The coordinates passed in are those of the inside; the frame lies one cell further out. The
  // inside is 60 - 20 + 1 = 41 columns wide, and the corners stand at 19 and 61.
  EXPECT_EQ(CellText(c, 11, 19, 61), u8"┌"_u + Repeat(u8"─"_u, 41) + u8"┐"_u);
  for (int y = 12; y <= 14; ++y) {
    EXPECT_EQ(CellText(c, y, 19, 61), u8"│"_u + std::string(41, ' ') + u8"│"_u) << y;
  }
  EXPECT_EQ(CellText(c, 15, 19, 61), u8"└"_u + Repeat(u8"─"_u, 41) + u8"┘"_u);

  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      const bool frame = x >= 19 && x <= 61 && y >= 11 && y <= 15 &&
                         (x == 19 || x == 61 || y == 11 || y == 15);
      const bool inside = x >= 20 && x <= 60 && y >= 12 && y <= 14;
      // The shadow is the frame moved one cell right and down, as far as it shows: row 16 below
      // the frame and column 62 beside it, meeting at (62, 16). It starts at column 20 and row 12,
      // which leaves (19, 16) and (62, 11) untouched.
      const bool shadow = (y == 16 && x >= 20 && x <= 62) || (x == 62 && y >= 12 && y <= 16);
      const Cell cell = c.CellAt(x, y);
      if (frame) {
        EXPECT_EQ(cell.attr, 0x1E) << x << "," << y;
      } else if (inside) {
        EXPECT_EQ(cell, (Cell{' ', 0x1F})) << x << "," << y;
      } else if (shadow) {
        // A shadow recolours what is there: the old character stays and only the attribute becomes
        // 0x08.
        EXPECT_EQ(cell, (Cell{PatternCell(x, y).ch, 0x08})) << x << "," << y;
      } else {
        EXPECT_EQ(cell, PatternCell(x, y)) << x << "," << y;
      }
    }
  }

  EXPECT_EQ(c.WindowLeft(), 20);
  EXPECT_EQ(c.WindowTop(), 12);
  EXPECT_EQ(c.WindowRight(), 60);
  EXPECT_EQ(c.WindowBottom(), 14);
  // The cursor is relative to the text window, so 1, 1 is screen cell (20, 12).
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
  EXPECT_EQ(c.TextAttr(), 0x1F);
}

TEST_F(WindowTest, InsideAttributeZeroKeepsTheAttributeOfTheCallNotTheShadow) {
  c.SetTextAttr(0x5A);
  // An inside attribute of 0 means the text attribute in force at the call, not black on black.
  // With a shadow drawn as well, the check also catches the shadow's 0x08 being left as the text
  // attribute.
  DrawWindow(ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                  .inside_attr = 0, .frame_attr = 0x1F, .shadow = true});
  EXPECT_EQ(c.TextAttr(), 0x5A);
  EXPECT_EQ(c.CellAt(20, 12), (Cell{' ', 0x5A}));
  EXPECT_EQ(c.CellAt(60, 14), (Cell{' ', 0x5A}));
  EXPECT_EQ(c.CellAt(62, 16).attr, 0x08);
}

TEST_F(WindowTest, InsideIsClearedOnlyWhenClearInsideIsOne) {
  FillPattern(c);
  // The value 2 shows that the field is not a plain truth value: anything but 1 keeps the old
  // cells, while the text attribute is still set to 0x1F.
  DrawWindow(ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                  .inside_attr = 0x1F, .frame_attr = 0x1F, .clear_inside = 2});
  EXPECT_EQ(c.CellAt(20, 12), PatternCell(20, 12));
  EXPECT_EQ(c.CellAt(60, 14), PatternCell(60, 14));
  EXPECT_EQ(c.TextAttr(), 0x1F);
}

TEST_F(WindowTest, FrameAtTheScreenEdgesReachesTheLastCellWithoutScrolling) {
  // The largest inside whose frame still fits: the frame takes columns 1 to 80 and rows 1 to 25.
  // An ordinary write to the last cell would move the cursor on and scroll the screen, which would
  // push the top line out of row 1.
  DrawWindow(ui, {.left = 2, .top = 2, .right = 79, .bottom = 24,
                  .style = 9, .inside_attr = 0x1F, .frame_attr = 0x1F});
  EXPECT_EQ(CellText(c, 1, 1, 80), u8"╔"_u + Repeat(u8"═"_u, 78) + u8"╗"_u);
  EXPECT_EQ(CellText(c, 25, 1, 80), u8"╚"_u + Repeat(u8"═"_u, 78) + u8"╝"_u);
  EXPECT_EQ(CellText(c, 13, 1, 1), u8"║"_u);
  EXPECT_EQ(CellText(c, 13, 80, 80), u8"║"_u);
}

TEST_F(WindowTest, OpeningZeroDrawsTheFrameWhateverTheCoordinatesAndSkipsCellsOffTheScreen) {
  FillPattern(c);
  DrawWindow(ui, {.left = 1, .top = 1, .right = 10, .bottom = 3,
                  .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  // The corner and left side would lie in column 0, the top in row 0.
  EXPECT_EQ(CellText(c, 4, 1, 11), Repeat(u8"─"_u, 10) + u8"┘"_u);
  EXPECT_EQ(CellText(c, 1, 11, 11), u8"│"_u);
  EXPECT_EQ(CellText(c, 3, 11, 11), u8"│"_u);
  EXPECT_EQ(c.CellAt(1, 1), (Cell{' ', 0x1F}));
  // The shadow corner is two cells beyond the inside in both directions, 10 + 2 and 3 + 2, even
  // though part of the frame was cut off.
  EXPECT_EQ(c.CellAt(12, 5), (Cell{PatternCell(12, 5).ch, 0x08}));
  EXPECT_EQ(c.CellAt(13, 5), PatternCell(13, 5));
}

TEST_F(WindowTest, OpeningOtherThanZeroOrOneLeavesEverythingAsItWas) {
  FillPattern(c);
  // Window, cursor and attribute get values unlike those DrawWindow would set, so that a partial
  // change shows up.
  c.SetWindow(5, 5, 30, 10);
  c.GotoXY(4, 3);
  c.SetTextAttr(0x2C);
  // Copies the page before drawing, as the pointer refers to the live screen. Comparing all its
  // bytes covers characters and attributes together.
  const std::vector<std::uint8_t> page(c.VideoMemory(), c.VideoMemory() + Console::kPageBytes);
  for (std::uint8_t opening : {std::uint8_t{2}, std::uint8_t{255}}) {
    DrawWindow(ui, {.left = 20, .top = 12, .right = 60, .bottom = 14,
                    .inside_attr = 0x1F, .frame_attr = 0x1F, .opening = opening, .shadow = true});
    EXPECT_EQ(std::vector<std::uint8_t>(c.VideoMemory(), c.VideoMemory() + Console::kPageBytes),
              page);
    EXPECT_EQ(c.WindowLeft(), 5);
    EXPECT_EQ(c.WindowTop(), 5);
    EXPECT_EQ(c.WindowRight(), 30);
    EXPECT_EQ(c.WindowBottom(), 10);
    EXPECT_EQ(c.WhereX(), 4);
    EXPECT_EQ(c.WhereY(), 3);
    EXPECT_EQ(c.TextAttr(), 0x2C);
  }
}

// ---- Explode ------------------------------------------------------------------

// Without clearing, every step leaves its side frames inside the next, so
// the finished row shows where each step stood.
TEST_F(WindowTest, ExplodeGrowsFromTheCentreOneColumnPerSideAndStep) {
  FillPattern(c);
  DrawWindow(ui, {.left = 10, .top = 12, .right = 17, .bottom = 12,
                  .inside_attr = 0x1F, .frame_attr = 0x1F, .opening = 1, .clear_inside = 0});
  // Inside columns of the steps: 13-13, 12-14, 11-15, 10-16, 10-17.  Their
  // left sides stood at 12, 11, 10, 9, 9 and their right sides at 14 to 18;
  // column 13 was inside from the first step and keeps its character.
  EXPECT_EQ(CellText(c, 12, 9, 18), u8"││││"_u + PatternText(13, 12) + u8"│││││"_u);
  EXPECT_EQ(CellText(c, 11, 9, 18), u8"┌"_u + Repeat(u8"─"_u, 8) + u8"┐"_u);
  EXPECT_EQ(CellText(c, 13, 9, 18), u8"└"_u + Repeat(u8"─"_u, 8) + u8"┘"_u);
  EXPECT_EQ(c.CellAt(8, 12), PatternCell(8, 12));
  EXPECT_EQ(c.CellAt(19, 12), PatternCell(19, 12));
  EXPECT_EQ(c.WindowLeft(), 10);
  EXPECT_EQ(c.WindowRight(), 17);
  EXPECT_EQ(c.WindowTop(), 12);
  EXPECT_EQ(c.WindowBottom(), 12);
}

TEST_F(WindowTest, ExplodeGrowsRowsLikeColumns) {
  FillPattern(c);
  DrawWindow(ui, {.left = 30, .top = 8, .right = 30, .bottom = 13,
                  .inside_attr = 0x1F, .frame_attr = 0x1F, .opening = 1, .clear_inside = 0});
  // Inside rows 10-10, 9-11, 8-12, 8-13.  The top and bottom sides of
  // each step cross column 30 at rows 9 and 11, 8 and 12, 7 and 13, 7 and
  // 14; row 10 was inside from the first step and keeps its character.
  std::string column;
  // The window is one column wide, so reading column 30 downwards crosses the top and bottom side
  // of each step.
  for (int y = 7; y <= 14; ++y) column += CellText(c, y, 30, 30);
  EXPECT_EQ(column, u8"───"_u + PatternText(30, 10) + u8"────"_u);
  EXPECT_EQ(c.WindowTop(), 8);
  EXPECT_EQ(c.WindowBottom(), 13);
}

TEST_F(WindowTest, ExplodeEndsClearedWithFrameAndShadowLikeOpeningZero) {
  // A second machine with the same pattern serves as the reference. Only the opening differs
  // between the two calls, so any cell that differs comes from the growing steps.
  platform::TestMachine other;
  Toolkit other_ui(other.machine());
  FillPattern(c);
  FillPattern(other.console());
  DrawWindow(ui, {.left = 18, .top = 10, .right = 62, .bottom = 15,
                  .inside_attr = 0x1F, .frame_attr = 0x1F, .opening = 1, .shadow = true});
  DrawWindow(other_ui, {.left = 18, .top = 10, .right = 62, .bottom = 15,
                        .inside_attr = 0x1F, .frame_attr = 0x1F, .shadow = true});
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      EXPECT_EQ(c.CellAt(x, y), other.console().CellAt(x, y)) << x << "," << y;
    }
  }
}

// Each field of the frame alone changed from the common window (area and
// colours only), read where it shows: the top-left corner, a cell inside,
// the corner of the shadow, and the text window and attribute left behind.
// A field read into the wrong step, or a default that is not the single
// line drawn at once, cleared, without shadow, changes one of these cells.
TEST_F(WindowTest, EachFrameFieldChangesOnlyWhatItStandsFor) {
  constexpr std::int16_t kL = 18, kT = 10, kR = 62, kB = 15;
  constexpr std::uint8_t kCallAttr = 0x5A;
  const Cell kept_corner = PatternCell(kL - 1, kT - 1);
  const Cell kept_inside = PatternCell(40, 12);
  const Cell kept_shadow = PatternCell(kR + 2, kB + 2);
  const Cell single_corner{0xDA, 0x1E};
  const Cell cleared{' ', 0x1F};
  const Cell shaded{kept_shadow.ch, 0x08};

  struct Case {
    const char* name;
    WindowFrame frame;
    Cell corner, inside, shadow_corner;
    bool drawn;  // the inside is left as the text window, in its attribute
    std::uint8_t attr_after;
  };
  WindowFrame common{.left = kL, .top = kT, .right = kR, .bottom = kB,
                     .inside_attr = 0x1F, .frame_attr = 0x1E};
  // Returns a changed copy and leaves the common frame alone, so each case differs from it only in
  // what its lambda sets.
  auto with = [common](auto change) {
    WindowFrame f = common;
    change(f);
    return f;
  };
  // In the expected corners 0xDA is ┌, 0xC9 is ╔ and 0xDB is █ in code page 437. Styles 15 and 255
  // both fall back to the first of these.
  const Case cases[] = {
      {"common window", common, single_corner, cleared, kept_shadow, true, 0x1F},
      {"style 9", with([](WindowFrame& f) { f.style = 9; }), Cell{0xC9, 0x1E}, cleared,
       kept_shadow, true, 0x1F},
      {"style 0", with([](WindowFrame& f) { f.style = 0; }), Cell{0xDB, 0x1E}, cleared,
       kept_shadow, true, 0x1F},
      {"style 15", with([](WindowFrame& f) { f.style = 15; }), single_corner, cleared,
       kept_shadow, true, 0x1F},
      {"style 255", with([](WindowFrame& f) { f.style = 255; }), single_corner, cleared,
       kept_shadow, true, 0x1F},
      {"inside attribute 0", with([](WindowFrame& f) { f.inside_attr = 0; }), single_corner,
       Cell{' ', kCallAttr}, kept_shadow, true, kCallAttr},
      {"clear_inside 0", with([](WindowFrame& f) { f.clear_inside = 0; }), single_corner,
       kept_inside, kept_shadow, true, 0x1F},
      {"clear_inside 2", with([](WindowFrame& f) { f.clear_inside = 2; }), single_corner,
       kept_inside, kept_shadow, true, 0x1F},
      {"shadow", with([](WindowFrame& f) { f.shadow = true; }), single_corner, cleared, shaded,
       true, 0x1F},
      {"opening 1", with([](WindowFrame& f) { f.opening = 1; }), single_corner, cleared,
       kept_shadow, true, 0x1F},
      {"opening 1 with shadow",
       with([](WindowFrame& f) {
         f.opening = 1;
         f.shadow = true;
       }),
       single_corner, cleared, shaded, true, 0x1F},
      {"opening 2", with([](WindowFrame& f) { f.opening = 2; }), kept_corner, kept_inside,
       kept_shadow, false, kCallAttr},
      {"opening 2 with shadow",
       with([](WindowFrame& f) {
         // With an opening that draws nothing, the shadow flag has no effect either.
         f.opening = 2;
         f.shadow = true;
       }),
       kept_corner, kept_inside, kept_shadow, false, kCallAttr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts on its own machine, since a window left by the case before would hide a
    // cell that should have been kept.
    platform::TestMachine fresh;
    Toolkit fresh_ui(fresh.machine());
    Console& s = fresh.console();
    FillPattern(s);
    s.SetTextAttr(kCallAttr);
    DrawWindow(fresh_ui, k.frame);
    EXPECT_EQ(s.CellAt(kL - 1, kT - 1), k.corner);
    EXPECT_EQ(s.CellAt(40, 12), k.inside);
    EXPECT_EQ(s.CellAt(kR + 2, kB + 2), k.shadow_corner);
    EXPECT_EQ(s.TextAttr(), k.attr_after);
    if (k.drawn) {
      EXPECT_EQ(s.WindowLeft(), kL);
      EXPECT_EQ(s.WindowTop(), kT);
      EXPECT_EQ(s.WindowRight(), kR);
      EXPECT_EQ(s.WindowBottom(), kB);
      EXPECT_EQ(s.WhereX(), 1);
      EXPECT_EQ(s.WhereY(), 1);
    } else {
      EXPECT_EQ(s.WindowLeft(), 1);
      EXPECT_EQ(s.WindowRight(), Console::kColumns);
    }
  }
}

TEST_F(WindowTest, ExplodeWhoseFrameWouldLeaveTheScreenDrawsNoFrame) {
  FillPattern(c);
  // The frame would need column 0. Unlike opening 0, which cuts such a frame off at the edge, the
  // growing window then leaves out the whole frame but still clears the inside, casts the shadow
  // and sets the text window.
  DrawWindow(ui, {.left = 1, .top = 5, .right = 20, .bottom = 8,
                  .inside_attr = 0x1F, .frame_attr = 0x1F, .opening = 1, .shadow = true});
  for (int y = 1; y <= 25; ++y) {
    for (int x = 1; x <= 80; ++x) {
      const bool inside = x <= 20 && y >= 5 && y <= 8;
      // Directly beside the inside: row 9 from column 2 to 21, column 21
      // from row 6 to 9.
      const bool shadow = (y == 9 && x >= 2 && x <= 21) || (x == 21 && y >= 6 && y <= 9);
      const Cell cell = c.CellAt(x, y);
      if (inside) {
        EXPECT_EQ(cell, (Cell{' ', 0x1F})) << x << "," << y;
      } else if (shadow) {
        EXPECT_EQ(cell, (Cell{PatternCell(x, y).ch, 0x08})) << x << "," << y;
      } else {
        EXPECT_EQ(cell, PatternCell(x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(c.WindowLeft(), 1);
  EXPECT_EQ(c.WindowRight(), 20);
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 1);
}

TEST_F(WindowTest, ExplodeOfTheUsageScreenLeavesItsWindowReady) {
  // The inside is 54 - 3 + 1 = 52 columns wide, which gives the number of side characters between
  // the two corners.
  DrawWindow(ui, {.left = 3, .top = 13, .right = 54, .bottom = 23,
                  .style = 1, .inside_attr = 0x78, .frame_attr = 0x78, .opening = 1});
  EXPECT_EQ(CellText(c, 12, 2, 55), u8"█"_u + Repeat(u8"▀"_u, 52) + u8"█"_u);
  EXPECT_EQ(CellText(c, 24, 2, 55), u8"█"_u + Repeat(u8"▄"_u, 52) + u8"█"_u);
  EXPECT_EQ(c.CellAt(3, 13), (Cell{' ', 0x78}));
  EXPECT_EQ(c.TextAttr(), 0x78);
  EXPECT_EQ(c.WindowLeft(), 3);
  EXPECT_EQ(c.WindowBottom(), 23);
}

// ---- AwaitKey -----------------------------------------------------------------

struct AwaitKeyTest : WindowTest {
  // Simulated time at the last Begin, from which Elapsed measures. A test that checks a duration
  // has to call Begin just before the wait.
  std::int64_t start = 0;
  std::int64_t Elapsed() { return tm.clock().NowMs() - start; }
  void Begin() { start = tm.clock().NowMs(); }
};

TEST_F(AwaitKeyTest, EachKindShowsItsFramesAtTheCursorForItsWait) {
  struct Case {
    std::int16_t kind;
    std::string frames;
    int wait_ms;
  };
  const Case cases[] = {
      {0, "/-\\|", 50},
      {1, "\xFA\xF9\xFE\xDB\xFE\xF9", 80},
      {2, " \xB0\xB1\xB2\xDB\xB2\xB1\xB0", 80},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    // Clears the whole screen in 0x07 first, and only then sets the small window and its colour,
    // so cells next to the cursor show whether anything spilled over.
    c.SetWindow(1, 1, 80, 25);
    c.SetTextAttr(0x07);
    c.ClrScr();
    c.SetWindow(10, 5, 50, 8);
    c.GotoXY(6, 2);
    c.SetTextAttr(0x17);
    Begin();
    std::string seen;
    std::vector<std::uint8_t> attrs;
    for (std::size_t i = 0; i < k.frames.size(); ++i) {
      // Looks at the cell halfway through each frame, away from the moments of change: for kind 0
      // at 25, 75, 125 and 175 ms. The cursor at (6, 2) in a window starting at (10, 5) is screen
      // cell (15, 6).
      tm.clock().At(start + static_cast<std::int64_t>(i) * k.wait_ms + k.wait_ms / 2, [&] {
        seen.push_back(static_cast<char>(c.CellAt(15, 6).ch));
        attrs.push_back(c.CellAt(15, 6).attr);
      });
    }
    AwaitKey(ui, ' ', 0x4E, k.kind);  // an empty keyboard reads as a space
    EXPECT_EQ(seen, k.frames);
    EXPECT_EQ(attrs, std::vector<std::uint8_t>(k.frames.size(), 0x4E));
    // One full cycle takes 4 × 50 = 200 ms for kind 0, 6 × 80 = 480 for kind 1 and 8 × 80 = 640
    // for kind 2. The key is looked at only after a whole cycle, even if it is there from the
    // start.
    const std::int64_t cycle = static_cast<std::int64_t>(k.frames.size()) * k.wait_ms;
    EXPECT_GE(Elapsed(), cycle);
    EXPECT_LT(Elapsed(), cycle + k.wait_ms);
    // The last frame is erased in the attribute of the call, and the
    // cursor stands where it stood.
    EXPECT_EQ(c.CellAt(15, 6), (Cell{' ', 0x17}));
    EXPECT_EQ(c.CellAt(16, 6), (Cell{' ', 0x07}));
    EXPECT_EQ(c.WhereX(), 6);
    EXPECT_EQ(c.WhereY(), 2);
    EXPECT_EQ(c.TextAttr(), 0x17);
  }
}

TEST_F(AwaitKeyTest, ColourZeroAnimatesInTheCurrentAttribute) {
  c.SetTextAttr(0x31);
  // At 40 ms the first frame, shown for 50 ms, is still on the screen.
  tm.clock().After(40, [&] { EXPECT_EQ(c.CellAt(1, 1), (Cell{'/', 0x31})); });
  AwaitKey(ui, ' ', 0, 0);
  EXPECT_EQ(c.CellAt(1, 1), (Cell{' ', 0x31}));
}

TEST_F(AwaitKeyTest, WaitsForTheKeyOverManyCycles) {
  // The tenth cycle ends at 4800 ms and the eleventh at 5280, so a key at 5000 falls between them.
  tm.clock().After(5000, [&] { tm.Type("\r"); });
  Begin();
  AwaitKey(ui, 13, 0x17, 1);
  // Enter arrives during the eleventh cycle and is read at its end.
  EXPECT_GE(Elapsed(), 11 * 480);
  EXPECT_LT(Elapsed(), 12 * 480);
  EXPECT_FALSE(tm.machine().KeyPressed());
}

TEST_F(AwaitKeyTest, OnlyTheLastKeyOfACycleCounts) {
  Begin();
  // Both keys arrive before the first cycle ends at 480 ms. The x is read last and hides the
  // Enter, so the wait goes on to the end of the second cycle at 960.
  tm.clock().After(100, [&] { tm.Type("\rx"); });  // Enter, then another key
  tm.clock().After(700, [&] { tm.Type("x\r"); });  // the second cycle ends on Enter
  AwaitKey(ui, 13, 0x17, 1);
  EXPECT_GE(Elapsed(), 2 * 480);
  EXPECT_LT(Elapsed(), 3 * 480);
}

TEST_F(AwaitKeyTest, OtherKeysAreReadAndDropped) {
  // These keys are used up in the first cycle; Enter at 600 ms falls into the second. No key may
  // be left over for the next reader.
  tm.Type("abc");
  tm.clock().After(600, [&] { tm.Type("\r"); });
  AwaitKey(ui, 13, 0x17, 1);
  EXPECT_FALSE(tm.machine().KeyPressed());
}

TEST_F(AwaitKeyTest, AnExtendedKeyCountsWithItsScanCode) {
  // The length is given because the text begins with a zero byte, at which a plain C string would
  // end. 'K' is 4Bh, and as the last code read in the cycle it is the one compared.
  tm.Type(std::string("\0K", 2));  // Left: 0, then 4Bh
  Begin();
  AwaitKey(ui, 0x4B, 0x17, 0);
  EXPECT_LT(Elapsed(), 2 * 200);
}

TEST_F(AwaitKeyTest, KindOutsideTheThreeReturnsAtOnceAfterSpaceAndBackspace) {
  for (std::int16_t kind : {std::int16_t{3}, std::int16_t{5}, std::int16_t{-1}}) {
    SCOPED_TRACE(kind);
    // The Q makes the erasing visible. The blank has to carry the call's 0x1F, not the animation
    // colour 0x70, and no time may pass.
    c.PutCell(4, 3, Cell{'Q', 0x4E});
    c.GotoXY(4, 3);
    c.SetTextAttr(0x1F);
    Begin();
    AwaitKey(ui, 13, 0x70, kind);
    EXPECT_EQ(Elapsed(), 0);
    EXPECT_EQ(c.CellAt(4, 3), (Cell{' ', 0x1F}));
    EXPECT_EQ(c.WhereX(), 4);
    EXPECT_EQ(c.WhereY(), 3);
    EXPECT_EQ(c.TextAttr(), 0x1F);
  }
}

TEST_F(AwaitKeyTest, AKeyThatCanNeverComeEndsTheProgramLikeAnyKeyWait) {
  tm.Type("ab");  // read and dropped; then the script is used up
  // Run turns the end of the program into an exit code, so the test can check that the wait stops
  // instead of cycling for ever.
  EXPECT_EQ(tm.Run([&] { AwaitKey(ui, 13, 0x17, 1); }), platform::kBreakExitCode);
}

TEST_F(AwaitKeyTest, InTheLastColumnTheFramesStayInTheCursorCellWithoutScrolling) {
  FillPattern(c);
  // A character written normally in the last cell would scroll the screen. Cell (1, 1) holds 'C'
  // and would then show the 'D' from row 2.
  c.GotoXY(80, 25);
  AwaitKey(ui, ' ', 0x17, 0);
  EXPECT_EQ(c.CellAt(80, 25), (Cell{' ', 0x07}));
  EXPECT_EQ(c.WhereX(), 80);
  EXPECT_EQ(c.WhereY(), 25);
  EXPECT_EQ(c.CellAt(1, 1), PatternCell(1, 1));  // nothing scrolled
  EXPECT_EQ(c.CellAt(1, 25), PatternCell(1, 25));
}

}  // namespace
}  // namespace screen

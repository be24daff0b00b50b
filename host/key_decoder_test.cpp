#include "host/key_decoder.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/pc_keys.h"

namespace platform {
namespace {

std::string Scan(int code) { return std::string("\0", 1) + static_cast<char>(code); }

// Raw terminal bytes, as a terminal read without curses delivers them (and
// as curses hands on a sequence it did not decode).
struct BytesCase {
  const char* name;
  std::string bytes;
  std::string codes;
};

std::string DecodeBytes(const std::string& bytes, int quiet_ms_after) {
  KeyDecoder d(25);
  std::string out;
  for (char c : bytes) d.FeedByte(static_cast<std::uint8_t>(c), out);
  d.InputPaused(quiet_ms_after, out);
  return out;
}

TEST(KeyDecoder, RawBytes) {
  const std::vector<BytesCase> cases = {
      {"letters", "aZ1", "aZ1"},
      {"umlaut a", "\xC3\xA4", "\x84"},
      {"sharp s", "\xC3\x9F", "\xE1"},
      {"beta variant of sharp s", "\xCE\xB2", "\xE1"},
      {"euro sign has no CP437 byte", "x\xE2\x82\xACy", "xy"},
      {"broken UTF-8 dropped", "\xC3x", "x"},
      {"backspace 7Fh", "\x7F", "\x08"},
      {"ctrl-h", "\x08", "\x08"},
      {"enter", "\r", "\r"},
      {"tab", "\t", "\t"},
      {"ctrl-space is 0 03h", std::string("\0", 1), Scan(0x03)},
      {"cursor keys CSI", "\x1b[A\x1b[B\x1b[C\x1b[D",
       Scan(0x48) + Scan(0x50) + Scan(0x4D) + Scan(0x4B)},
      {"cursor keys SS3", "\x1bOA\x1bOD", Scan(0x48) + Scan(0x4B)},
      {"home end xterm", "\x1b[H\x1b[F", Scan(0x47) + Scan(0x4F)},
      {"home end tmux", "\x1b[1~\x1b[4~", Scan(0x47) + Scan(0x4F)},
      {"home end rxvt", "\x1b[7~\x1b[8~", Scan(0x47) + Scan(0x4F)},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       Scan(0x52) + Scan(0x53) + Scan(0x49) + Scan(0x51)},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", Scan(0x3B) + Scan(0x3C) + Scan(0x3D) + Scan(0x3E)},
      {"F5-F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       Scan(0x3F) + Scan(0x40) + Scan(0x44) + Scan(0x85) + Scan(0x86)},
      {"linux console F1 F5", "\x1b[[A\x1b[[E", Scan(0x3B) + Scan(0x3F)},
      {"ctrl-left ctrl-right", "\x1b[1;5D\x1b[1;5C", Scan(0x73) + Scan(0x74)},
      {"ctrl-home ctrl-end", "\x1b[1;5H\x1b[1;5F", Scan(0x77) + Scan(0x75)},
      {"ctrl-pgup ctrl-pgdn", "\x1b[5;5~\x1b[6;5~", Scan(0x84) + Scan(0x76)},
      {"shift-F1 ctrl-F1 alt-F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", Scan(0x54) + Scan(0x5E) + Scan(0x68)},
      {"shift-left is left", "\x1b[1;2D", Scan(0x4B)},
      {"shift-tab", "\x1b[Z", Scan(0x0F)},
      {"keypad enter in application mode", "\x1bOM", "\r"},
      // ESC and a key in one read are two keys: no program has an Alt key,
      // and ESC that empties a field must not eat the digit after it.
      {"esc then a letter", "\x1bx\x1bX", "\x1bx\x1bX"},
      {"esc then digits", "\x1b" "7\x1b" "0", "\x1b" "7\x1b" "0"},
      {"esc then a new number", "\x1b" "7654321\r", "\x1b" "7654321\r"},
      {"esc then backspace", "\x1b\x7F", "\x1b\x08"},
      {"esc then an umlaut", "\x1b\xC3\xA4", "\x1b\x84"},
      {"esc then O and nothing more", "\x1bO", "\x1bO"},
      {"esc then [ and nothing more", "\x1b[", "\x1b["},
      {"alt-left by its modifier is still a key", "\x1b[1;3D", Scan(0x9B)},
      {"unknown CSI swallowed whole", "a\x1b[99;9zb", "ab"},
      {"private CSI swallowed", "\x1b[?1;2c" "b", "b"},
      {"focus report swallowed", "\x1b[I\x1b[O", ""},
      {"overlong CSI swallowed", "\x1b[" + std::string(100, '1') + "~x", "x"},
      {"lone esc after the delay", "\x1b", "\x1b"},
      {"esc esc", "\x1b\x1b", "\x1b\x1b"},
      {"esc then non-letter", "\x1b!", "\x1b!"},
      {"sequence cut by a control code", "\x1b[1\r", "\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeBytes(c.bytes, 200), c.codes) << c.name;
  }
}

// The readers of keys test the named codes; the decoder must give exactly
// those for the keys they act on, and the names must be the PC's numbers
// that scripted keys in the tests are written with.
TEST(KeyDecoder, TheEditingKeysComeAsTheNamedPcCodes) {
  namespace k = pc_key;
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
    int pc_number;  // the code or scan code on a PC
    std::uint8_t named;
  };
  auto ext = [](std::uint8_t scan) { return std::string(1, static_cast<char>(k::kExtended)) + static_cast<char>(scan); };
  const std::vector<Case> cases = {
      {"Enter", "\r", std::string(1, static_cast<char>(k::kEnter)), 0x0D, k::kEnter},
      {"Backspace", "\x7F", std::string(1, static_cast<char>(k::kBackspace)), 0x08, k::kBackspace},
      {"Esc", "\x1b", std::string(1, static_cast<char>(k::kEsc)), 0x1B, k::kEsc},
      {"Left", "\x1b[D", ext(k::kLeft), 0x4B, k::kLeft},
      {"Right", "\x1b[C", ext(k::kRight), 0x4D, k::kRight},
      {"Up", "\x1b[A", ext(k::kUp), 0x48, k::kUp},
      {"Down", "\x1b[B", ext(k::kDown), 0x50, k::kDown},
      {"Delete", "\x1b[3~", ext(k::kDel), 0x53, k::kDel},
      {"Home", "\x1b[H", ext(k::kHome), 0x47, k::kHome},
      {"End", "\x1b[F", ext(k::kEnd), 0x4F, k::kEnd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.named, c.pc_number) << c.name;
    EXPECT_EQ(DecodeBytes(c.bytes, 200), c.codes) << c.name;
  }
  EXPECT_EQ(k::kExtended, 0);
  EXPECT_EQ(k::kCtrlBackspace, 0x7F);
}

TEST(KeyDecoder, EscWaitsForTheDelayAndBrokenSequencesForLonger) {
  KeyDecoder d(25);
  std::string out;
  d.FeedByte(0x1B, out);
  d.InputPaused(10, out);
  EXPECT_EQ(out, "") << "an ESC this fresh may start a sequence";
  EXPECT_TRUE(d.Pending());
  d.InputPaused(25, out);
  EXPECT_EQ(out, "\x1b");
  EXPECT_FALSE(d.Pending());

  // A sequence split across two reads still decodes when the pause is short.
  out.clear();
  for (char c : std::string("\x1b[1")) d.FeedByte(static_cast<std::uint8_t>(c), out);
  d.InputPaused(40, out);
  d.FeedByte('~', out);
  EXPECT_EQ(out, Scan(0x47));

  // Cut off for good: dropped, and what follows is plain again.
  out.clear();
  for (char c : std::string("\x1b[1")) d.FeedByte(static_cast<std::uint8_t>(c), out);
  d.InputPaused(KeyDecoder::kBrokenSequenceMs, out);
  d.FeedByte('~', out);
  EXPECT_EQ(out, "~");

  // A character cut off by the pause stays cut off, also behind an ESC
  // that the same pause turns into the Esc key (found by fuzzing).
  for (bool esc_first : {false, true}) {
    out.clear();
    if (esc_first) d.FeedByte(0x1B, out);
    d.FeedByte(0xC3, out);
    d.InputPaused(KeyDecoder::kBrokenSequenceMs, out);
    EXPECT_FALSE(d.Pending());
    d.FeedByte(0xA4, out);
    d.FeedByte('a', out);
    EXPECT_EQ(out.find('\x84'), std::string::npos) << "no \"ä\" from bytes a pause split";
    EXPECT_EQ(out.back(), 'a');
  }
}

// What curses delivers: characters (get_wch OK) and key codes.
struct CursesInput {
  bool is_key;
  int value;
};

struct CursesCase {
  const char* name;
  std::vector<CursesInput> input;
  std::string codes;
};

CursesInput K(int code) { return {true, code}; }
CursesInput C(int ch) { return {false, ch}; }

TEST(KeyDecoder, CursesCodes) {
  const std::vector<CursesCase> cases = {
      {"arrows", {K(KEY_LEFT), K(KEY_RIGHT), K(KEY_UP), K(KEY_DOWN)},
       Scan(0x4B) + Scan(0x4D) + Scan(0x48) + Scan(0x50)},
      {"editing keys", {K(KEY_HOME), K(KEY_END), K(KEY_PPAGE), K(KEY_NPAGE), K(KEY_IC), K(KEY_DC)},
       Scan(0x47) + Scan(0x4F) + Scan(0x49) + Scan(0x51) + Scan(0x52) + Scan(0x53)},
      {"F1 F10 F11 F12", {K(KEY_F(1)), K(KEY_F(10)), K(KEY_F(11)), K(KEY_F(12))},
       Scan(0x3B) + Scan(0x44) + Scan(0x85) + Scan(0x86)},
      {"shift ctrl alt F1", {K(KEY_F(13)), K(KEY_F(25)), K(KEY_F(49))},
       Scan(0x54) + Scan(0x5E) + Scan(0x68)},
      {"backspace enter", {K(KEY_BACKSPACE), K(KEY_ENTER), C(0x7F), C('\r')}, "\x08\r\x08\r"},
      {"shift-tab", {K(KEY_BTAB)}, Scan(0x0F)},
      {"keypad corners", {K(KEY_A1), K(KEY_C3), K(KEY_B2)}, Scan(0x47) + Scan(0x51) + Scan(0x4C)},
      {"resize and unknown codes give nothing", {K(KEY_RESIZE), K(KEY_MOUSE)}, ""},
      {"umlauts as characters", {C(0xE4), C(0xD6), C(0xFC)}, "\x84\x99\x81"},
      {"unmapped character dropped", {C(0x20AC), C('a')}, "a"},
      {"esc then a key curses decoded", {C(0x1B), K(KEY_LEFT)}, "\x1b" + Scan(0x4B)},
      {"esc then a digit", {C(0x1B), C('7'), C(0x1B), C('a')}, "\x1b" "7\x1b" "a"},
      {"undecoded home as characters", {C(0x1B), C('['), C('1'), C('~')}, Scan(0x47)},
      {"unknown sequence as characters", {C(0x1B), C('['), C('2'), C('0'), C('0'), C('~'), C('z')}, "z"},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    std::string out;
    for (const CursesInput& in : c.input) {
      if (in.is_key) {
        d.FeedKeyCode(in.value, out);
      } else {
        d.FeedChar(static_cast<char32_t>(in.value), out);
      }
    }
    d.InputPaused(0, out);
    EXPECT_EQ(out, c.codes) << c.name;
  }
}

TEST(KeyDecoder, RunTimeCodesMapToTheirKeys) {
  KeyDecoder d;
  d.MapKeyCode(553, PcKey::kLeft, KeyModifier::kCtrl);  // kLFT5 on tmux-256color
  d.MapKeyCode(600, PcKey::kHome, KeyModifier::kAlt);
  std::string out;
  d.FeedKeyCode(553, out);
  d.FeedKeyCode(600, out);
  EXPECT_EQ(out, Scan(0x73) + Scan(0x97));
}

// Keypad keys that curses decodes give their characters once their
// sequences are known; the same code means 7 on xterm and 1 on a VT100.
TEST(KeyDecoder, KeypadCodesGiveTheirCharacters) {
  struct Mapping {
    int code;
    const char* sequence;
  };
  const std::vector<Mapping> xterm = {{KEY_A1, "\x1bOw"}, {KEY_B2, "\x1bOu"}, {KEY_C3, "\x1bOs"},
                                      {KEY_ENTER, "\x1bOM"}, {560, "\x1bOk"}, {561, "\x1bOm"},
                                      {562, "\x1bOj"}, {563, "\x1bOo"}, {564, "\x1bOn"},
                                      {565, "\x1bOp"}};
  KeyDecoder d;
  for (const Mapping& m : xterm) EXPECT_TRUE(d.MapKeypadSequence(m.code, m.sequence)) << m.sequence;
  std::string out;
  for (const Mapping& m : xterm) d.FeedKeyCode(m.code, out);
  EXPECT_EQ(out, "753\r+-*/.0");

  KeyDecoder vt100;
  EXPECT_TRUE(vt100.MapKeypadSequence(KEY_A1, "\x1bOq"));
  out.clear();
  vt100.FeedKeyCode(KEY_A1, out);
  vt100.FeedKeyCode(KEY_C3, out);  // not registered: still the cursor key
  EXPECT_EQ(out, "1" + Scan(0x51));

  // Sequences of other keys are refused and leave their codes alone.
  for (const char* other : {"\x1bOH", "\x1b[1~", "\x1bOP", "\x1bO"}) {
    EXPECT_FALSE(d.MapKeypadSequence(KEY_HOME, other)) << other;
  }
  out.clear();
  d.FeedKeyCode(KEY_HOME, out);
  EXPECT_EQ(out, Scan(0x47));
}

TEST(KeyDecoder, LoneEscFromCursesComesAtOnce) {
  // curses has waited its ESCDELAY before it handed the ESC over.
  KeyDecoder d;
  std::string out;
  d.FeedChar(0x1B, out);
  EXPECT_EQ(out, "");
  d.InputPaused(0, out);
  EXPECT_EQ(out, "\x1b");
}

}  // namespace
}  // namespace platform

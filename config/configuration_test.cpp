/*
 * Runs the settings reader on a simulated machine and compares the whole record it leaves behind
 * with the one expected. The table of files drives one parameterised test: a row's bytes are
 * written to the disk, read over the defaults and held against a second set of defaults that the
 * row itself changes. Separate tests cover what is left in the line buffer, the notice on the
 * screen when the file cannot be opened, the limits as plain functions and the defaults. Every
 * test builds its own machine or record, so their order does not matter.
 */
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "testing/test_machine.h"
#include "strings/counted_string.h"

namespace config {
namespace {

// The brackets make spaces at the ends of a value visible, so " 1234567" and "1234567" can be told
// apart in a failure message. SetDefaultsTest compares this text literally: a change of order or
// wording here has to be made there too.
std::string Show(const Configuration& c) {
  auto q = [](const String& s) { return "[" + s.Utf8() + "]"; };
  return "SCALLNR=" + q(c.CurrentNumber) + " EIG_SCALL=" + q(c.OwnScallNumber) +
         " PIN=" + q(c.Pin) + " PLZ=" + q(c.PostCode) + " MODEMINIT=" + q(c.ModemInit) +
         " MODEMWAHL=" + q(c.ModemDial) + " NACHRICHT=" + q(c.CurrentMessage) +
         " DRUCKER=" + q(c.Printer) + " COMBAUD=" + std::to_string(c.ComBaud) +
         " COMPORT=" + std::to_string(c.ComPort) + " S_WARTE=" + std::to_string(c.SendWait) +
         " A_WARTE=" + std::to_string(c.BookWait);
}

// Texts compare by their bytes (a NUL in a value included).
bool Same(const Configuration& a, const Configuration& b) {
  // Names each of the record's twelve settings. A setting added to Configuration has to be added
  // here as well, or the file cases would pass whatever the reader does with it.
  return a.CurrentNumber == b.CurrentNumber && a.OwnScallNumber == b.OwnScallNumber &&
         a.Pin == b.Pin && a.PostCode == b.PostCode && a.ModemInit == b.ModemInit &&
         a.ModemDial == b.ModemDial && a.CurrentMessage == b.CurrentMessage &&
         a.Printer == b.Printer && a.ComBaud == b.ComBaud && a.ComPort == b.ComPort &&
         a.SendWait == b.SendWait && a.BookWait == b.BookWait;
}

// A row states only what its file changes. Since the rest of the record is compared too, a setting
// that the reader touches by mistake fails the case without being named in it.
struct FileCase {
  const char* name;
  std::string bytes;
  std::function<void(Configuration&)> expect;  // changes from the defaults
};

// A bare Configuration has an empty printer, which the reader turns into "NUL". Only SetDefaults
// gives the "NIL" that a file without a DRUCKER line leaves in place.
Configuration Defaults() {
  Configuration c;
  SetDefaults(c);
  return c;
}

// Has to stand before kFiles: objects of one source file are initialised in the order of their
// definitions, and a row of the table is built from this string.
const std::string kLongDigits(300, '7');

// A literal with NUL bytes in it, all of it.
template <std::size_t N>
std::string Bytes(const char (&a)[N]) {
  // N counts the zero that ends the literal, so N - 1 keeps exactly the bytes written. A string
  // made from the bare pointer would stop at the first NUL: "PIN=1\0..." would shrink to "PIN=1".
  return std::string(a, N - 1);
}

const FileCase kFiles[] = {
    {"EmptyFileKeepsTheDefaults", "", [](Configuration&) {}},
    {"AllKeys",
     "; PiepOmat-Konfiguration\r\n"
     "MODEMINIT=ATZ\r\nMODEMWAHL=ATDT\r\nSCALLNR=1234567\r\nEIG_SCALL=7654321\r\n"
     "PIN=1234\r\nPLZ=81009\r\nS_WARTE=15\r\nA_WARTE=20\r\nCOMPORT=2\r\nCOMBAUD=9600\r\n"
     "DRUCKER=LPT1\r\nNACHRICHT=0815\r\n",
     [](Configuration& c) {
       c.ModemInit = "ATZ";
       c.ModemDial = "ATDT";
       c.CurrentNumber = "1234567";
       c.OwnScallNumber = "7654321";
       c.Pin = "1234";
       c.PostCode = "81009";
       c.SendWait = 15;
       c.BookWait = 20;
       c.ComPort = 2;
       c.ComBaud = 9600;
       c.Printer = "LPT1";
       c.CurrentMessage = "0815";
     }},
    {"NoComBaudLineKeeps2400", "COMPORT=1\r\n", [](Configuration& c) { c.ComPort = 1; }},
    {"EmptyComBaudGivesZero", "COMBAUD=\r\n", [](Configuration& c) { c.ComBaud = 0; }},
    {"KeysInLowerCase", "comport=2\r\n", [](Configuration& c) { c.ComPort = 2; }},
    {"KeyAfterASpaceIsIgnored", " COMPORT=2\r\n", [](Configuration&) {}},
    {"SpacesAroundTheEqualsSignBelongToTheValue", "SCALLNR = 1234567\r\n",
     [](Configuration& c) { c.CurrentNumber = " 1234567"; }},
    {"NoEqualsSignGivesTheWholeLine", "PLZ81009\r\n", [](Configuration& c) { c.PostCode = "PLZ81009"; }},
    {"ValuesInUpperCase", "MODEMINIT=at&f\r\n", [](Configuration& c) { c.ModemInit = "AT&F"; }},
    {"UmlautsInUpperCase", "NACHRICHT=\x84\x94\x81\xE1\r\n",
     [](Configuration& c) { c.CurrentMessage = "\x8E\x99\x9A\xE1"; }},
    {"OnlyTheFirstEqualsSignSeparates", "MODEMWAHL=ATD=T\r\n", [](Configuration& c) { c.ModemDial = "ATD=T"; }},
    {"TheLaterLineWins", "NACHRICHT=111\r\nNACHRICHT=222\r\n", [](Configuration& c) { c.CurrentMessage = "222"; }},
    {"KeyMatchesTheStartOfALongerWord", "PINX=1\r\n", [](Configuration& c) { c.Pin = "1"; }},
    {"TextValuesKeepTheirSpaces", "PIN=  12 \r\n", [](Configuration& c) { c.Pin = "  12 "; }},
    {"MissingPrinterStaysNil", "COMPORT=1\r\n", [](Configuration& c) { c.ComPort = 1; }},
    {"EmptyPrinterBecomesTheNullDevice", "DRUCKER=\r\n", [](Configuration& c) { c.Printer = "NUL"; }},
    {"PrinterInUpperCase", "drucker=lpt2\r\n", [](Configuration& c) { c.Printer = "LPT2"; }},
    {"NotANumberGivesZero", "S_WARTE=abc\r\nA_WARTE=12x\r\n",
     [](Configuration& c) {
       c.SendWait = 0;
       // The value has to be a number as a whole: "12x" gives 0, not the 12 it begins with.
       c.BookWait = 0;
     }},
    {"SpacesAroundANumber", "S_WARTE= 15 \r\n", [](Configuration& c) { c.SendWait = 15; }},
    {"SignsAndHexadecimal", "S_WARTE=-5\r\nA_WARTE=$1F\r\nCOMPORT=+3\r\n",
     [](Configuration& c) {
       c.SendWait = -5;
       // "$" marks hexadecimal: 1 * 16 + 15 = 31.
       c.BookWait = 31;
       c.ComPort = 3;
     }},
    {"FastLineRates", "COMBAUD=115200\r\n", [](Configuration& c) { c.ComBaud = 115200; }},
    {"RateAbove999999IsLimited", "COMBAUD=2000000\r\n", [](Configuration& c) { c.ComBaud = 999999; }},
    {"NegativeRateIsLimitedToZero", "COMBAUD=-9600\r\n", [](Configuration& c) { c.ComBaud = 0; }},
    {"SixteenBitSettingsTakeTheNearerBound", "COMPORT=70000\r\nS_WARTE=-40000\r\nA_WARTE=32768\r\n",
     [](Configuration& c) {
       // A bare cast to 16 bits would give 4464 for 70000, 25536 for -40000 and -32768 for 32768,
       // so each of the three values tells limiting from wrapping.
       c.ComPort = 32767;
       c.SendWait = -32768;
       c.BookWait = 32767;
     }},
    {"NumbersBeyond32BitsTakeTheNearerBound",
     "COMPORT=99999999999\r\nS_WARTE=-2147483649\r\nA_WARTE=2147483648\r\nCOMBAUD=99999999999\r\n",
     [](Configuration& c) {
       // -2147483649 and 2147483648 lie just one outside the 32-bit range. COMPORT passes two
       // limits: 99999999999 is first read as 2147483647, then cut to 32767.
       c.ComPort = 32767;
       c.SendWait = -32768;
       c.BookWait = 32767;
       c.ComBaud = 999999;
     }},
    {"HexadecimalBeyond32BitsTakesTheNearerBound",
     "S_WARTE=$1FFFFFFFF\r\nA_WARTE=-$100000000\r\nCOMPORT=$FFFFFFFFFFFF\r\nCOMBAUD=$1FFFFFFFF\r\n",
     [](Configuration& c) {
       // Keeping only the low 32 bits would turn $1FFFFFFFF into -1 and -$100000000 into 0, both
       // harmless-looking settings within 16 bits. The expected bounds rule that out.
       c.SendWait = 32767;
       c.BookWait = -32768;
       c.ComPort = 32767;
       c.ComBaud = 999999;
     }},
    {"ALineOfDigitsIsTheHighestRate", "COMBAUD=" + std::string(240, '9') + "\r\n",
     [](Configuration& c) { c.ComBaud = 999999; }},
    {"OnlyTheFirst255CharactersOfALineCount", "NACHRICHT=" + kLongDigits + "\r\nCOMPORT=2\r\n",
     [](Configuration& c) {
       // "NACHRICHT=" takes 10 of the 255 characters, which leaves 245 of the 300 digits.
       c.CurrentMessage = std::string(245, '7');
       // The 55 digits cut off are dropped with their line, so the next line still begins at its
       // own key.
       c.ComPort = 2;
     }},
    {"CommentsAndOtherLinesAreIgnored", "; COMPORT=9\r\n\r\nXCOMPORT=9\r\nrem COMBAUD=1\r\nCOMPORT=4\r\n",
     [](Configuration& c) { c.ComPort = 4; }},
    {"LineFeedsAlone", "COMPORT=2\nCOMBAUD=4800\n", [](Configuration& c) {
       c.ComPort = 2;
       c.ComBaud = 4800;
     }},
    {"LoneCarriageReturnsEndLines", "COMPORT=2\rCOMBAUD=4800\r", [](Configuration& c) {
       c.ComPort = 2;
       c.ComBaud = 4800;
     }},
    {"NoLineEndAtTheEnd", "COMBAUD=4800\r\nCOMPORT=3", [](Configuration& c) {
       c.ComBaud = 4800;
       c.ComPort = 3;
     }},
    {"CtrlZEndsTheFile", "COMPORT=2\r\n\x1A" "COMBAUD=4800\r\n", [](Configuration& c) { c.ComPort = 2; }},
    {"NulBytesStayInTheValue", Bytes("PIN=1\0" "2\r\nCOMPORT=2\r\n"), [](Configuration& c) {
       // The literal is split because "\02" would be read as one octal escape, a single byte of
       // value 2, instead of a NUL followed by the digit 2.
       c.Pin = Bytes("1\0" "2");
       c.ComPort = 2;
     }},
    {"NulBytesBeforeAKey", Bytes("\0COMPORT=2\r\nCOMBAUD=300\r\n"),
     [](Configuration& c) { c.ComBaud = 300; }},
    {"BinaryGarbage", Bytes("\xFF\xFE\x00\x01\r\x80\x1B[2J\r\n") + "COMPORT=1\r\n",
     [](Configuration& c) { c.ComPort = 1; }},
    // A file an editor saved as UTF-8 with a byte order mark: its first
    // setting is read; only the file's start can hold the mark.
    {"AByteOrderMarkBeforeTheFirstKey", "\xEF\xBB\xBF" "COMPORT=2\r\nCOMBAUD=4800\r\n",
     [](Configuration& c) {
       c.ComPort = 2;
       c.ComBaud = 4800;
     }},
    {"AByteOrderMarkOnALaterLineHidesItsKey", "COMBAUD=4800\r\n\xEF\xBB\xBF" "COMPORT=2\r\n",
     [](Configuration& c) { c.ComBaud = 4800; }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const FileCase& k, std::ostream* os) { *os << k.name; }

class ReadConfigurationFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReadConfigurationFiles, GiveTheirSettings) {
  const FileCase& k = GetParam();
  platform::TestMachine tm;
  tm.WriteFile("PIEPOMAT.CFG", k.bytes);
  Configuration got = Defaults();
  String line;
  EXPECT_TRUE(ReadConfiguration(tm.machine(), String(tm.Path("PIEPOMAT.CFG")), got, line));
  Configuration want = Defaults();
  k.expect(want);
  EXPECT_TRUE(Same(got, want)) << "got:  " << Show(got) << "\nwant: " << Show(want);
  // The notice would begin in row 1 of the fresh screen, so 80 blanks there show that none was
  // written.
  EXPECT_EQ(tm.console().RowText(1), std::string(80, ' '));  // no notice
}

// GoogleTest takes only letters, digits and underscores in these names and wants each one once,
// which binds the name of every row in kFiles. One row can then be run alone, for example
// ReadConfiguration/ReadConfigurationFiles.GiveTheirSettings/AllKeys.
INSTANTIATE_TEST_SUITE_P(ReadConfiguration, ReadConfigurationFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(ReadConfigurationTest, LineBufferEndsWithTheLastLineInUpperCase) {
  platform::TestMachine tm;
  tm.WriteFile("PIEPOMAT.CFG", "COMPORT=2\r\nnachricht=abc \x81\r\n");
  Configuration c = Defaults();
  // Filled beforehand, so that text left over from the caller would show up in the comparison.
  String line = "vorher";
  ASSERT_TRUE(ReadConfiguration(tm.machine(), String(tm.Path("PIEPOMAT.CFG")), c, line));
  // The file closes with a line end, yet the buffer holds the text before it: no empty last line
  // is read after that. In CP437 \x81 is the small u umlaut and \x9A its capital.
  EXPECT_EQ(line.str(), "NACHRICHT=ABC \x9A");
}

TEST(ReadConfigurationTest, LineBufferHoldsTheFirst255CharactersOfALongLine) {
  platform::TestMachine tm;
  tm.WriteFile("PIEPOMAT.CFG", "x" + std::string(400, 'y'));
  Configuration c = Defaults();
  String line;
  ASSERT_TRUE(ReadConfiguration(tm.machine(), String(tm.Path("PIEPOMAT.CFG")), c, line));
  // Of 401 characters 255 remain: the "X" and 254 times "Y".
  EXPECT_EQ(line.str(), "X" + std::string(254, 'Y'));
}

// GoogleTest makes a new fixture object for each test, so tm starts every time with a blank screen
// and the cursor at the top. The static helpers take the machine as a parameter for the test that
// has to build one of its own.
struct MissingFileTest : ::testing::Test {
  platform::TestMachine tm;
  static std::string Row(platform::TestMachine& m, int y) { return platform::ScreenRow(m.console(), y); }
  std::string Row(int y) { return Row(tm, y); }
  // Holds only for a notice that starts in row 1 and for a path short enough for the "Dateiname"
  // line to fit into 80 columns; a longer one wraps and moves the rows below it.
  static void ExpectNoticeOn(platform::TestMachine& m, const std::string& path) {
    EXPECT_EQ(Row(m, 1), "!!! FEHLER !!! FEHLER !!!");
    EXPECT_EQ(Row(m, 2), "");
    EXPECT_EQ(Row(m, 3), "PiepOmat.CFG nicht gefunden !");
    EXPECT_EQ(Row(m, 4), "Dateiname : [" + path + "]");
    EXPECT_EQ(Row(m, 5), "Programm angehalten ...");
    EXPECT_EQ(Row(m, 6), "");
    EXPECT_EQ(m.console().WhereX(), 1);
    // Each of the five lines is closed by a line end, which leaves the cursor at the start of the
    // sixth row.
    EXPECT_EQ(m.console().WhereY(), 6);
  }
  void ExpectNotice(const std::string& path) { ExpectNoticeOn(tm, path); }
};

TEST_F(MissingFileTest, WritesTheNoticeWithTheFullPathAndKeepsTheDefaults) {
  const std::string path = tm.dir() + "/PIEPOMAT.CFG";
  Configuration c = Defaults();
  String line;
  EXPECT_FALSE(ReadConfiguration(tm.machine(), String(path), c, line));
  ExpectNotice(path);
  EXPECT_TRUE(Same(c, Defaults()));
  EXPECT_EQ(c.Printer.str(), "NIL");
}

TEST_F(MissingFileTest, AnEmptyPrinterBecomesTheNullDeviceEvenThen) {
  Configuration c = Defaults();
  // The reader replaces an empty printer after both of its branches, so the replacement does not
  // depend on the file having been opened.
  c.Printer = "";
  String line;
  EXPECT_FALSE(ReadConfiguration(tm.machine(), String(tm.dir() + "/PIEPOMAT.CFG"), c, line));
  EXPECT_EQ(c.Printer.str(), "NUL");
}

TEST_F(MissingFileTest, ADirectoryInPlaceOfTheFileCannotBeOpened) {
  // POSIX lets a directory be opened for reading, so a successful open alone does not prove that
  // there is a file to read.
  std::filesystem::create_directory(tm.Path("PIEPOMAT.CFG"));
  const std::string path = tm.dir() + "/PIEPOMAT.CFG";
  Configuration c = Defaults();
  String line;
  EXPECT_FALSE(ReadConfiguration(tm.machine(), String(path), c, line));
  ExpectNotice(path);
  EXPECT_TRUE(Same(c, Defaults()));
}

// On the memory disk, whose user is never the superuser.
TEST_F(MissingFileTest, AFileWithoutReadAccessCannotBeOpened) {
  platform::TestMachineOptions options;
  options.memory_disk = true;
  platform::TestMachine m(options);
  m.WriteFile("PIEPOMAT.CFG", "COMPORT=2\r\n");
  m.memory_disk().SetMode(m.Path("PIEPOMAT.CFG"), 0);
  const std::string path = m.dir() + "/PIEPOMAT.CFG";
  Configuration c = Defaults();
  String line;
  EXPECT_FALSE(ReadConfiguration(m.machine(), String(path), c, line));
  ExpectNoticeOn(m, path);
  // The file says 2; the 0 of the defaults shows that none of it got through.
  EXPECT_EQ(c.ComPort, 0);
}

// A program folder deeper than 255 characters: the notice names the whole
// path, over as many rows as it takes, not its first 255 characters.
TEST_F(MissingFileTest, ALongProgramFolderIsNamedWhole) {
  // Each folder name stays at 150 characters, so no single name is overlong; only the path as a
  // whole, 315 characters beyond the test folder, passes 255.
  const std::string path = tm.dir() + "/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/PIEPOMAT.CFG";
  Configuration c = Defaults();
  String line;
  // The path is handed over as it is, not wrapped in a String as in the other tests, since a
  // String would cut it at 255 characters before the reader saw it.
  EXPECT_FALSE(ReadConfiguration(tm.machine(), path, c, line));
  EXPECT_EQ(Row(3), "PiepOmat.CFG nicht gefunden !");
  std::string rows;
  // Nine rows of 80 columns hold the wrapped path and the line after it. Joined without a
  // separator, the wrapped rows read as one text again.
  for (int y = 4; y <= 12; ++y) rows += tm.console().RowTextUtf8(y);
  const std::string shown = "Dateiname : [" + path + "]";
  EXPECT_EQ(rows.substr(0, shown.size()), shown);
  // The search starts behind the path, so the closing line has to follow it.
  EXPECT_NE(rows.find("Programm angehalten ...", shown.size()), std::string::npos) << rows;
}

TEST_F(MissingFileTest, TheNoticeGoesToTheCursorInTheWindowInForce) {
  platform::Console& con = tm.console();
  // From row 20 the five lines and the cursor after them end in row 25. The file name is the
  // fourth line, hence row 23.
  con.GotoXY(1, 20);
  con.SetTextAttr(0x1F);
  Configuration c = Defaults();
  String line;
  EXPECT_FALSE(ReadConfiguration(tm.machine(), String("/nirgends/PIEPOMAT.CFG"), c, line));
  EXPECT_EQ(Row(20), "!!! FEHLER !!! FEHLER !!!");
  EXPECT_EQ(Row(23), "Dateiname : [/nirgends/PIEPOMAT.CFG]");
  EXPECT_EQ(con.CellAt(1, 20).attr, 0x1F);
  // An empty first row shows that the notice did not jump to the top of the screen.
  EXPECT_EQ(Row(1), "");
}

TEST(SettingLimitsTest, NearerBoundAndNothingWraps) {
  // The inputs sit on and just beyond each bound. 32768 is the first value on which the two limits
  // part: the 16-bit setting stays at 32767 while the rate takes it unchanged.
  const struct {
    std::int32_t in;
    std::int16_t setting16;
    std::int32_t rate;
  } cases[] = {
      {0, 0, 0},
      {2400, 2400, 2400},
      {32767, 32767, 32767},
      {32768, 32767, 32768},
      {38400, 32767, 38400},
      {115200, 32767, 115200},
      {999999, 32767, 999999},
      {1000000, 32767, 999999},
      {-1, -1, 0},
      {-32768, -32768, 0},
      {-32769, -32768, 0},
      {2147483647, 32767, 999999},
      {-2147483647 - 1, -32768, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(LimitToSetting16(k.in), k.setting16) << k.in;
    EXPECT_EQ(LimitToRate(k.in), k.rate) << k.in;
  }
}

TEST(SetDefaultsTest, GivesTheDefaultsOfARun) {
  Configuration c;
  // All four numbers and some of the texts are set to other values first, so a default that
  // SetDefaults failed to restore would show in the text below.
  c.CurrentNumber = "1";
  c.Pin = "2";
  c.ComPort = 3;
  c.ComBaud = 4;
  c.SendWait = 5;
  c.BookWait = 6;
  c.Printer = "LPT1";
  SetDefaults(c);
  EXPECT_EQ(Show(c),
            "SCALLNR=[] EIG_SCALL=[] PIN=[] PLZ=[] MODEMINIT=[] MODEMWAHL=[] NACHRICHT=[] "
            "DRUCKER=[NIL] COMBAUD=2400 COMPORT=0 S_WARTE=0 A_WARTE=0");
}

}  // namespace
}  // namespace config

/*
 * Runs the files API on the memory disk and checks it in two ways. A table of scenarios is run
 * once on a machine with the host's disk and once on one with a memory disk; each run writes its
 * results into a text, and the two texts must be equal, so no expected values stand in the
 * scenarios. The other tests use the memory disk alone: they put the files down, switch a fault
 * on, and compare the DOS results, the bytes left in the files and, in several cases, the names
 * left in the folder.
 */
#include "testing/memory_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/file_ops.h"
#include "machine/files.h"
#include "testing/test_machine.h"

namespace platform {
namespace {

TestMachineOptions OnMemoryDisk() {
  TestMachineOptions options;
  options.memory_disk = true;
  return options;
}

void MakeFolder(TestMachine& tm, const std::string& name) {
  if (tm.machine().files.disk().UserId() == MemoryDisk::kUser) {
    tm.memory_disk().MakeDirectories(tm.Path(name));
  } else {
    std::filesystem::create_directory(tm.Path(name));
  }
}

// A file that cannot be asked about gives "-" instead of stopping the scenario, so both accounts
// go on. The number is decimal: mode bits 0640 read as 416.
std::string ModeText(TestMachine& tm, const std::string& name) {
  NodeInfo info;
  if (tm.machine().files.disk().InfoOf(tm.Path(name), true, info) != 0) return "-";
  return std::to_string(info.mode);
}

// Each machine has a temporary directory of its own, so a full path in the account would differ
// between the disks. Without a slash, npos + 1 wraps to 0 and the whole name comes back.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// ---- The memory disk answers as the host's does ---------------------------------
//
// Each case works the files API on a folder and writes down what it saw;
// the memory disk must give the same account as the host's disk.  Only
// things that do not depend on who runs the test are used.

struct Scenario {
  const char* what;
  std::function<void(TestMachine&, std::string&)> run;
};

// The ";" after every item keeps neighbours apart: without it 1 and 12 would read the same as 11
// and 2.
void Note(std::string& log, const std::string& item) { log += item + ";"; }
// Takes the bool results too, which are promoted to int and stand in the account as 1 or 0.
void Note(std::string& log, int value) { Note(log, std::to_string(value)); }

const Scenario kScenarios[] = {
    {"opening what is missing or in the way",
     [](TestMachine& tm, std::string& log) {
       MakeFolder(tm, "Daten");
       tm.WriteFile("plain.txt", "x");
       // Four obstacles: no such file, no such folder, a regular file used as a folder, and a
       // folder where a file is wanted. Reset and Append come before Rewrite, because Rewrite
       // makes a missing file; the record file after them therefore meets what Rewrite left.
       for (const char* name : {"fehlt.txt", "fehlt/x.txt", "plain.txt/x.txt", "Daten"}) {
         FileSystem& fs = tm.machine().files;
         TextFile t;
         t.Assign(fs, name);
         Note(log, t.Reset());
         Note(log, t.Append());
         Note(log, t.Rewrite());
         t.Close();
         RecordFile r;
         r.Assign(fs, name);
         Note(log, r.Reset(45));
         r.Close();
       }
       Note(log, tm.FileExists("fehlt.txt"));
     }},
    {"names found without regard to case, new names as given",
     [](TestMachine& tm, std::string& log) {
       FileSystem& fs = tm.machine().files;
       MakeFolder(tm, "Daten");
       // The text ends in 1Ah, the DOS end-of-text mark, so the bytes read back further down show
       // where Append put the new line in relation to it.
       tm.WriteFile("Daten/Telefon.DAT", "eins\r\n\x1a");
       Note(log, BaseName(fs.Resolve("DATEN/TELEFON.dat")));
       Note(log, BaseName(fs.Resolve("daten/Neu.Txt")));
       TextFile t;
       t.Assign(fs, "daten/telefon.dat");
       Note(log, t.Append());
       Note(log, t.WriteLine("zwei"));
       Note(log, t.Close());
       Note(log, tm.ReadFile("Daten/Telefon.DAT"));
       Note(log, SameFile(fs, "daten/TELEFON.DAT", "Daten/telefon.dat"));
       // Unlike the pair before, these names belong to no file yet, so SameFile has no existing
       // file to go by.
       Note(log, SameFile(fs, "x.neu", "X.NEU"));
       Note(log, SameFile(fs, "y.neu", "./y.neu"));
     }},
    {"records written, cut and read back",
     [](TestMachine& tm, std::string& log) {
       FileSystem& fs = tm.machine().files;
       RecordFile r;
       r.Assign(fs, "buch.dat");
       Note(log, r.Rewrite(4));
       for (const char* rec : {"AAAA", "BBBB", "CCCC"}) Note(log, r.Write(rec));
       // Three records of 4 bytes end at byte 12 and record 5 starts at byte 20, so the gap is 8
       // bytes. Cutting at record 4, byte 16, then takes "EEEE" away and keeps half of the gap.
       Note(log, r.Seek(5));
       Note(log, r.Write("EEEE"));  // past the end: a gap of zero bytes
       Note(log, r.Seek(4));
       Note(log, r.Truncate());
       std::int32_t n = 0;
       Note(log, r.FileSize(n));
       Note(log, n);
       // ReadFile goes to the disk and not through r, so what r may still hold has to be written
       // out before the size is taken.
       Note(log, r.Flush());
       Note(log, std::to_string(tm.ReadFile("buch.dat").size()));
       Note(log, r.Seek(1));
       // One byte more than a record: Read fills 4 bytes and the zero left behind them ends the
       // text for Note.
       char rec[5] = {};
       Note(log, r.Read(rec));
       Note(log, rec);
       Note(log, r.Close());
       // Six bytes are one record of 4 and half of another. Reading record 1 finds only "56", and
       // the account keeps the result, the bytes that arrived and whether the end is reached.
       tm.WriteFile("kurz.dat", "123456");
       r.Assign(fs, "kurz.dat");
       Note(log, r.Reset(4));
       Note(log, r.Seek(1));
       char part[5] = {};
       Note(log, r.Read(part));
       Note(log, part);
       bool end = false;
       Note(log, r.Eof(end));
       Note(log, end);
     }},
    {"whole files put in place, erased, renamed, their modes carried over",
     [](TestMachine& tm, std::string& log) {
       FileSystem& fs = tm.machine().files;
       Disk& disk = fs.disk();
       MakeFolder(tm, "Ordner");
       tm.WriteFile("alt.cfg", "alt");
       // The old file's 0640 differs from the 0600 handed to ReplaceFile, so the mode noted
       // afterwards tells which of the two the new contents got.
       Note(log, disk.ChangeMode(tm.Path("alt.cfg"), 0640));
       Note(log, ReplaceFile(fs, "ALT.CFG", "neu", 0600));
       Note(log, tm.ReadFile("alt.cfg"));
       Note(log, ModeText(tm, "alt.cfg"));
       // Nothing exists under this name, so there is no old mode to carry over.
       Note(log, ReplaceFile(fs, "frisch.cfg", "f", 0600));
       Note(log, ModeText(tm, "frisch.cfg"));
       tm.WriteFile("nurlesen.cfg", "r");
       Note(log, disk.ChangeMode(tm.Path("nurlesen.cfg"), 0444));
       Note(log, ReplaceFile(fs, "nurlesen.cfg", "w", 0600));
       Note(log, tm.ReadFile("nurlesen.cfg"));
       // Neither target is a regular file: one is a folder, the other the null device.
       Note(log, ReplaceFile(fs, "Ordner", "w", 0600));
       Note(log, ReplaceFile(fs, "NUL", "w", 0600));
       Note(log, CopyFileMode(fs, "alt.cfg", "frisch.cfg"));
       Note(log, ModeText(tm, "frisch.cfg"));
       Note(log, CopyFileMode(fs, "fehlt.cfg", "frisch.cfg"));
       // The new name is taken already, by alt.cfg in another spelling. The contents and the
       // missing old name are noted to show what the renaming did with both files.
       Note(log, RenameFile(fs, "frisch.cfg", "ALT.cfg"));
       Note(log, tm.ReadFile("alt.cfg"));
       Note(log, tm.FileExists("frisch.cfg"));
       Note(log, EraseFile(fs, "fehlt.cfg"));
       Note(log, EraseFile(fs, "Ordner"));
       Note(log, EraseFile(fs, "ALT.CFG"));
       Note(log, tm.FileExists("alt.cfg"));
       std::vector<std::string> names;
       Note(log, disk.ListDirectory(tm.dir(), names));
       // A disk may list names in any order, so they are sorted before they go into the account.
       // The list would also show a helper file left over from a replacement.
       std::sort(names.begin(), names.end());
       for (const std::string& name : names) {
         if (name != "." && name != "..") Note(log, name);
       }
     }},
    {"a record file put in place of the one held is taken on refresh",
     [](TestMachine& tm, std::string& log) {
       FileSystem& fs = tm.machine().files;
       tm.WriteFile("buch.dat", "AAAABBBB");
       RecordFile r;
       r.Assign(fs, "buch.dat");
       Note(log, r.Reset(4));
       Note(log, r.Lock());
       // Twelve bytes make 3 records, and FileSize is asked through the same r that did the
       // replacing.
       Note(log, r.ReplaceWhole("CCCCDDDDEEEE"));
       std::int32_t n = 0;
       Note(log, r.FileSize(n));
       Note(log, n);
       Note(log, r.Unlock());
       // This replacement goes through a FileSystem of its own while r stays open on the file it
       // had. Refresh has to move r to the new one, whose 4 bytes are a single record.
       FileSystem other(fs);
       Note(log, ReplaceFile(other, "buch.dat", "FFFF", 0600));
       Note(log, r.Refresh());
       Note(log, r.FileSize(n));
       Note(log, n);
       char rec[5] = {};
       Note(log, r.Read(rec));
       Note(log, rec);
       Note(log, r.Close());
     }},
};

TEST(MemoryDiskTest, TheFilesApiSeesWhatItSeesOnTheHostsDisk) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    // Both machines are new for each scenario, so files from one cannot show up in the account of
    // the next.
    TestMachine host;
    TestMachine memory(OnMemoryDisk());
    std::string on_host;
    std::string in_memory;
    s.run(host, on_host);
    s.run(memory, in_memory);
    // Two empty accounts would be equal as well, so a scenario that noted nothing must not pass.
    EXPECT_FALSE(on_host.empty());
    EXPECT_EQ(in_memory, on_host);
  }
}

// ---- Faults ---------------------------------------------------------------------

class FaultTest : public ::testing::Test {
 protected:
  FaultTest() : tm(OnMemoryDisk()) {}
  FileSystem& fs() { return tm.machine().files; }
  MemoryDisk& disk() { return tm.memory_disk(); }

  // The test framework builds the fixture anew for each test, so a fault set in one test is gone
  // in the next.
  TestMachine tm;
};

TEST(FullMemoryDiskTest, AFullDiskFailsTheWriteAndLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    std::function<int(FileSystem&)> change;  // the DOS result of the change
  };
  const std::string old = "eins\r\nzwei\r\n";
  const Case cases[] = {
      {"a line appended",
       [](FileSystem& fs) {
         TextFile f;
         f.Assign(fs, "daten.txt");
         // Each step before the last adds its own thousand to its error. A 101 from WriteLine
         // comes out as 2101 and cannot pass for the 101 expected from Close.
         if (int e = f.Append(); e != 0) return 1000 + e;
         if (int e = f.WriteLine("eine lange dritte Zeile"); e != 0) return 2000 + e;
         return f.Close();
       }},
      {"records written at the end",
       [](FileSystem& fs) {
         RecordFile f;
         f.Assign(fs, "daten.txt");
         if (int e = f.Reset(6); e != 0) return 1000 + e;
         if (int e = f.Seek(2); e != 0) return 2000 + e;
         if (int e = f.Write("drei\r\n"); e != 0) return 3000 + e;
         if (int e = f.Write("vier\r\n"); e != 0) return 4000 + e;
         const int e = f.Flush();
         std::int32_t n = 0;
         f.FileSize(n);
         // The old 12 bytes are 2 records of 6. Any other count is returned as 5000 and the count,
         // so 3 records would give 5003 and fail the comparison.
         return n == 2 ? e : 5000 + n;  // the file as the disk holds it
       }},
      {"the whole file replaced",
       [](FileSystem& fs) { return ReplaceFile(fs, "daten.txt", "eins\r\nzwei\r\ndrei\r\n", 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A machine for each case: the capacity is worked out from what the disk holds, and a case
    // must not start from another's leftovers.
    TestMachine tm(OnMemoryDisk());
    MemoryDisk& disk = tm.memory_disk();
    tm.WriteFile("daten.txt", old);
    // Room for a few bytes more: the change starts and cannot finish.
    disk.SetCapacity(disk.Used() + 5);
    EXPECT_EQ(c.change(tm.machine().files), 101);
    EXPECT_EQ(tm.ReadFile("daten.txt"), old);
    EXPECT_EQ(disk.Names(tm.dir()), std::vector<std::string>{"daten.txt"});  // nothing left behind
  }
}

TEST_F(FaultTest, AfterAFullDiskTheNextLineFollowsTheLastWholeOne) {
  tm.WriteFile("log.txt", "eins\r\n");
  disk().SetCapacity(disk().Used() + 10);
  TextFile f;
  f.Assign(fs(), "log.txt");
  ASSERT_EQ(f.Append(), 0);
  EXPECT_EQ(f.WriteLine("zu lang fuer den Rest"), 0);  // held in the buffer
  // The line is 23 bytes with its line end and only 10 fit. The part that got through must be
  // taken back and the rest dropped from the buffer, or "zwei" would follow a torn line.
  EXPECT_EQ(f.Flush(), 101);
  disk().SetCapacity(-1);
  EXPECT_EQ(f.WriteLine("zwei"), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(tm.ReadFile("log.txt"), "eins\r\nzwei\r\n");
}

TEST_F(FaultTest, WritesCutShortAreCarriedOnUntilEverythingIsWritten) {
  // Seven divides none of the sizes used here, so the last write of each is a shorter one: 45
  // bytes take six full writes and one of 3.
  disk().SetShortWrites(7);
  const std::string text(10000, 't');
  const std::string big(20000, 'g');  // records larger than the window's share
  {
    TextFile f;
    f.Assign(fs(), "text.txt");
    ASSERT_EQ(f.Rewrite(), 0);
    EXPECT_EQ(f.Write(text), 0);
    EXPECT_EQ(f.Close(), 0);
  }
  // Both sizes read from the start of big, so the short record is its first 45 bytes. The second
  // round rewrites the file the first one left.
  for (std::size_t size : {std::size_t{45}, big.size()}) {
    RecordFile r;
    r.Assign(fs(), "rec.dat");
    ASSERT_EQ(r.Rewrite(size), 0);
    EXPECT_EQ(r.Write(big.data()), 0);
    EXPECT_EQ(r.Write(big.data()), 0);
    EXPECT_EQ(r.Close(), 0);
    EXPECT_EQ(tm.ReadFile("rec.dat"), big.substr(0, size) + big.substr(0, size)) << size;
  }
  EXPECT_EQ(ReplaceFile(fs(), "ganz.txt", text, 0600), 0);
  EXPECT_EQ(tm.ReadFile("text.txt"), text);
  EXPECT_EQ(tm.ReadFile("ganz.txt"), text);
}

TEST_F(FaultTest, AWriteProtectedDiskIsReportedAndStillRead) {
  tm.WriteFile("da.txt", "eins\r\n");
  disk().SetReadOnly(true);
  TextFile t;
  t.Assign(fs(), "da.txt");
  EXPECT_EQ(t.Rewrite(), 150);
  EXPECT_EQ(t.Append(), 150);
  TextFile n;
  n.Assign(fs(), "neu.txt");
  EXPECT_EQ(n.Rewrite(), 150);
  RecordFile r;
  r.Assign(fs(), "da.txt");
  // A record file is opened for writing even by Reset, so it fails here, while Reset of a text
  // file further down succeeds.
  EXPECT_EQ(r.Reset(1), 150);
  EXPECT_EQ(ReplaceFile(fs(), "da.txt", "x", 0600), 150);
  EXPECT_EQ(EraseFile(fs(), "da.txt"), 150);
  EXPECT_EQ(RenameFile(fs(), "da.txt", "dort.txt"), 150);
  ASSERT_EQ(t.Reset(), 0);
  std::string line;
  EXPECT_EQ(t.ReadLine(line), 0);
  EXPECT_EQ(line, "eins");
  EXPECT_EQ(disk().Names(tm.dir()), std::vector<std::string>{"da.txt"});
}

TEST_F(FaultTest, AReadErrorIsReportedAndEndsThePass) {
  tm.WriteFile("text.txt", "eins\r\nzwei\r\n");
  tm.WriteFile("rec.dat", "AAAABBBB");
  TextFile t;
  t.Assign(fs(), "text.txt");
  ASSERT_EQ(t.Reset(), 0);
  RecordFile r;
  r.Assign(fs(), "rec.dat");
  ASSERT_EQ(r.Reset(4), 0);
  // Set only after both Resets, so that opening succeeds and the error meets the reads.
  disk().Fail(MemoryDisk::Op::kRead, tm.Path("text.txt"), EIO);
  disk().Fail(MemoryDisk::Op::kRead, tm.Path("rec.dat"), EIO);
  std::string line;
  EXPECT_EQ(t.ReadLine(line), 100);
  EXPECT_TRUE(t.Eof());
  char rec[4];
  EXPECT_EQ(r.Read(rec), 100);
  // Two failed reads of 4 bytes use up the 8 bytes of the file, which is why Eof is true
  // afterwards.
  EXPECT_EQ(r.Read(rec), 100);
  bool end = false;
  ASSERT_EQ(r.Eof(end), 0);
  EXPECT_TRUE(end);  // a pass that carries on past errors comes to the end
}

TEST_F(FaultTest, AFailureAtTheLastStepOfAReplacementLeavesTheOldFile) {
  tm.WriteFile("buch.dat", "alt");
  // The new contents are written by the time the renaming fails, so ReplaceFile has both to keep
  // the old file and to remove the new one.
  disk().Fail(MemoryDisk::Op::kRename, tm.Path("buch.dat"), EIO);
  EXPECT_EQ(ReplaceFile(fs(), "buch.dat", "neu", 0600), 101);
  EXPECT_EQ(tm.ReadFile("buch.dat"), "alt");
  EXPECT_EQ(disk().Names(tm.dir()), std::vector<std::string>{"buch.dat"});  // the new file is gone
}

TEST_F(FaultTest, AFailedCloseOfAWrittenFileIsReported) {
  tm.WriteFile("text.txt", "eins\r\n");
  disk().Fail(MemoryDisk::Op::kClose, tm.Path("text.txt"), EIO);
  TextFile in;
  in.Assign(fs(), "text.txt");
  ASSERT_EQ(in.Reset(), 0);
  EXPECT_EQ(in.Close(), 0);  // nothing was written that could be lost
  TextFile out;
  out.Assign(fs(), "text.txt");
  ASSERT_EQ(out.Append(), 0);
  // No line was added, yet the failure is reported: opening for writing is enough. The record file
  // below is in the same position after Reset.
  EXPECT_EQ(out.Close(), 101);
  RecordFile r;
  r.Assign(fs(), "text.txt");
  ASSERT_EQ(r.Reset(1), 0);
  EXPECT_EQ(r.Close(), 101);
}

TEST_F(FaultTest, TheNullDeviceSwallowsAndPrinterPortsWithoutASpoolerAreADeviceFault) {
  TextFile p;
  p.Assign(fs(), "LPT1:");
  // StartPrinter of the memory disk fails with EIO, and Rewrite already reports it, before
  // anything is printed.
  EXPECT_EQ(p.Rewrite(), 160);
  EXPECT_EQ(p.Reset(), 5);
  TextFile n;
  n.Assign(fs(), "nul");
  ASSERT_EQ(n.Rewrite(), 0);
  EXPECT_EQ(n.WriteLine("weg"), 0);
  EXPECT_EQ(n.Close(), 0);
  // Reading the null device gives no bytes, so the text is at its end from the start.
  ASSERT_EQ(n.Reset(), 0);
  EXPECT_TRUE(n.Eof());
  RecordFile r;
  r.Assign(fs(), "NUL");
  ASSERT_EQ(r.Rewrite(4), 0);
  EXPECT_EQ(r.Write("AAAA"), 0);
  EXPECT_EQ(r.Seek(0), 0);
  EXPECT_EQ(r.Truncate(), 0);  // nothing to cut
  EXPECT_EQ(r.Close(), 0);
}

}  // namespace
}  // namespace platform

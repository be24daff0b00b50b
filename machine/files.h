// DOS-style file services.  Every operation returns a DOS error number
// (0 = success, the names in machine/dos_error.h) instead of throwing, so
// the caller tests it right after the operation, as the system's code
// expects.
//
// Names: a relative name is taken from the file system's current directory.
// An existing file is found without regard to letter case (as on DOS); a new
// file gets the name as given.  NUL is the null device; PRN and LPT1..LPT3
// reach the print spooler (`lp`) where there is one.  A device is known by
// the whole name, in any case, with or without a trailing colon ("lpt1:").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/disk.h"
#include "machine/dos_error.h"

namespace platform {

class TextFile;
class RecordFile;

class FileSystem {
 public:
  FileSystem(std::string current_directory, Disk& disk);
  // A copy shares the current directory and the settings below only; the
  // open files stay with the original.
  FileSystem(const FileSystem& other);
  FileSystem& operator=(const FileSystem& other);
  ~FileSystem();  // closes what is still open

  // The current directory that relative names are taken from; error.log is
  // written there.  Tests point it at a temporary directory.
  std::string current_directory;

  // The host paths of the program's serial ports COM1..COM4, as the PC
  // opens them; set where the machine gets its host lines, empty on a
  // machine without them.  A port belongs to the dialler that holds its
  // lock, so it is never a printer (IsSerialPort).
  std::vector<std::string> serial_ports;

  // What a wait for the print spooler watches: the machine sets it to its
  // keys and signals, so ESC or an end signal gives a hanging spooler up.
  // Without it only the time limit ends such a wait.
  std::function<PrinterWatch()> printer_watch;
  int spooler_limit_ms = kSpoolerLimitSeconds * 1000;

  // The disk the files lie on, chosen where the machine is made.
  Disk& disk() const { return *disk_; }

  // The host path a DOS name stands for: the existing file whose name
  // matches without regard to case, else the name as given.  Devices come
  // back as "/dev/null" (NUL) or as the device name itself (PRN, LPTn).
  std::string Resolve(std::string_view name) const;

  // The DOS error number for an errno value; fallback stands for the
  // errors that have no number of their own (EIO: 100 reading, 101 writing).
  static int DosError(int errno_value, int fallback);

  // The program's end: every file still open is written out and closed, so
  // buffered text and records reach the disk.  Execute calls it after the
  // exit chain.
  void CloseAll();

  // A private copy being written to take a file's place (ReplaceFile), by
  // its folder's handle and its name there: the program's end removes it,
  // so a run ended in the middle of a replacement leaves nothing behind.
  void NoteCopy(int folder, const std::string& name);
  void DropCopy(int folder, const std::string& name);

 private:
  friend class TextFile;
  friend class RecordFile;
  Disk* disk_;
  std::vector<TextFile*> open_text_;
  std::vector<RecordFile*> open_records_;
  struct Copy {
    int folder;
    std::string name;
  };
  std::vector<Copy> copies_;
};

enum class DeviceKind { kFile, kNull, kPrinter };
DeviceKind DeviceOf(std::string_view name);

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void Assign(FileSystem& fs, std::string_view name);
  int Reset();                           // open for reading (5 for a printer port)
  int Rewrite(bool owner_only = false);  // create or empty; a new file holding a
                                         // secret is made readable by its owner only
  // Opens the file at its end for writing; every write goes to the end as
  // the file is then, so lines of other programs appending to it meanwhile
  // stay, and a file emptied from outside goes on at its new end.  2 when
  // it is missing, unless create_missing: then it is made, never emptied.
  int Append(bool create_missing = false);
  bool IsOpen() const { return fd_ >= 0; }

  // Reads the next line (CR LF or LF; a lone CR ends a line too).  Only the
  // first `max` characters are kept; the rest of a longer line is skipped.
  // A Ctrl-Z (1Ah) ends the file.  At the end of the file the line is empty.
  int ReadLine(std::string& line, std::size_t max = 255);
  bool Eof();  // no more lines to read

  // Text written from now on goes out as UTF-8, the host's encoding, for a
  // reader outside the program (a listing for the printer); the program's
  // own files keep their CP437 bytes.
  void WriteInHostEncoding() { host_encoding_ = true; }

  int Write(std::string_view cp437);  // buffered
  int WriteLine(std::string_view cp437);  // text + CR LF, buffered
  int Flush();
  int Close();  // flushes; reports a failed write that the buffer held back

  const std::string& host_path() const { return path_; }

 private:
  friend class FileSystem;
  enum class Mode { kClosed, kInput, kOutput };
  int Open(unsigned flags, unsigned mode, bool append, bool create_missing = false);
  int OpenPrinter();
  PrinterWatch SpoolerWatch() const;
  int FillBuffer();
  int WriteOut();
  int Release();
  void Detach();

  FileSystem* fs_ = nullptr;
  std::string name_;
  std::string path_;
  int fd_ = -1;               // the file, /dev/null or the spooler's pipe
  bool printer_ = false;      // fd_ feeds the spooler (`lp`)
  Mode mode_ = Mode::kClosed;
  bool at_ctrl_z_ = false;
  std::vector<char> buffer_;
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  int pending_error_ = 0;     // a read error met by Eof, reported by ReadLine
  bool host_encoding_ = false;
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  void Assign(FileSystem& fs, std::string_view name);
  int Reset(std::size_t record_size);    // open an existing file for reading and writing
  int Rewrite(std::size_t record_size);  // create or empty, reading and writing
  bool IsOpen() const { return fd_ >= 0; }

  int Seek(std::int32_t record);              // position at record index
  // 100 when a whole record is not there.  A partial record at the end
  // gives the bytes the file has and moves the position to the end.
  int Read(void* record);
  int Write(const void* record);
  int Truncate();                             // cut the file at the current position
  int Flush();                                // buffered writes to the disk now
  int FileSize(std::int32_t& records);        // whole records
  int FilePos(std::int32_t& record) const;
  int Eof(bool& at_end);                      // position has reached the length in bytes
  int Close();

  // Several programs may share one record file.  Refresh takes the file as
  // it is now: buffered writes go out, the size is read again, and when
  // another program has put a new file in the place of this one under its
  // name, that file is opened instead.  The position stays.
  int Refresh();
  // An exclusive advisory lock on the file, for one change by one program
  // at a time; waits while another holds it (an end signal stops the wait:
  // 5).  The file locked is the one under the name once the lock is held,
  // and it is taken as it is then (see Refresh).  Closing releases it too.
  int Lock();
  // The same without waiting: `held` false (and 0) while another program
  // holds the lock, so that the caller can say so and let the user give up.
  int TryLock(bool& held);
  int Unlock();  // writes out what is buffered, then releases the lock
  // Puts a file holding exactly `bytes` in the place of this one as a
  // whole (ReplaceFile), then holds the new file, positioned at its start.
  // A failure leaves the old file, still held and unchanged.  A file with
  // more than one name (hard links) is written over in place instead, so
  // it stays one file; the caller holds the lock.
  int ReplaceWhole(std::string_view bytes);

  const std::string& host_path() const { return path_; }

 private:
  friend class FileSystem;
  int Open(unsigned flags, std::size_t record_size);
  bool HoldsNamedFile() const;  // the file under the name is the one held open
  void NoteIdentity();
  int Reload();  // the size afresh, no window held
  int FlushWrites();
  int LoadWindow(std::int64_t at, std::int64_t len);
  void Detach();

  FileSystem* fs_ = nullptr;
  std::string name_;
  std::string path_;
  int fd_ = -1;
  std::size_t record_size_ = 1;
  std::int64_t position_ = 0;   // bytes
  std::int64_t size_ = 0;       // bytes, as the file has it including buffered writes
  // Buffered window of the file so that passes over many records are not
  // dominated by system calls.
  std::vector<std::uint8_t> cache_;
  std::int64_t cache_start_ = -1;  // file offset of cache_[0], -1 when no window is held
  std::int64_t cache_valid_ = 0;   // bytes of cache_ that mirror the file
  std::int64_t dirty_from_ = -1;   // first dirty byte offset in cache_, -1 when clean
  std::int64_t dirty_to_ = 0;      // one past the last dirty byte offset in cache_
  // Which file is held open, to notice one put in its place.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace platform

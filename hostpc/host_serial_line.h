// A serial line on a host device (a USB modem, /dev/ttyS0, a pty of the
// simulator) driven with termios: raw 8N1 at the rate the program sets,
// no hang-up on a carrier drop (the program watches DCD itself), DTR and
// RTS through TIOCMBIS/TIOCMBIC, carrier through TIOCMGET.  A device
// without modem lines (a pty) answers those ioctls with ENOTTY: DTR
// changes then do nothing, CTS counts as up and carrier as absent.
//
// A port in use by another program is not opened: the device is taken
// exclusively (TIOCEXCL and flock on the descriptor), and the UUCP lock
// file /var/lock/LCK..<device> holds our PID while it is open.  A lock that
// names a live process keeps us off.  Anything else in its place (a lock
// of a process that no longer lives, in the ASCII or the binary form, text
// that names nobody, a link, a FIFO, a directory) is no lock: once the
// device's flock is ours it is removed and ours written instead; when it
// cannot be removed (another user's file in the sticky lock folder) the
// device is used without a lock file, and the notice says so once.  A lock
// directory we may not write is passed over (the flock still keeps others
// out).  Our lock is written in a file made exclusively under a name nobody
// can guess, so a link planted in the shared folder is never written
// through.  Our lock files go at Close, and at the process's exit if a line
// was never closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "machine/serial_line.h"

struct stat;

namespace platform {

struct HostSerialLineOptions {
  std::string lock_directory = "/var/lock";
  // Told, once per line, of a stale lock that could not be removed.
  std::function<void(const std::string&)> notice;
  // How long Write waits for room in the device's output buffer.
  int write_wait_ms = 50;
  // How long Close waits for unsent output before discarding it.
  int close_drain_ms = 2000;
  // A port refused by another program's flock is watched for that
  // program's close, which ends its flock; the kernel's list of locks,
  // whose every reading stops all lock takers of the system for a moment,
  // is read only after such a close and this often besides (a holder that
  // unlocks and keeps the device open is seen so late at most).
  int flock_recheck_ms = 10000;
};

class HostSerialLine : public SerialLine {
 public:
  explicit HostSerialLine(std::string path, HostSerialLineOptions options = {});
  ~HostSerialLine() override;
  HostSerialLine(const HostSerialLine&) = delete;
  HostSerialLine& operator=(const HostSerialLine&) = delete;

  bool Open() override;
  // Lets the device go.  The device is opened with HUPCL, so DTR drops as
  // it is closed: a dialler that ends in the middle of a call leaves the
  // modem on hook.  A FOSSIL deinitialisation, which would keep DTR up,
  // therefore hangs up on this line too; the dialogue has hung up already.
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  void SetLine(std::int32_t rate, int data_bits, char parity, int stop_bits) override;
  bool Write(std::uint8_t byte) override;
  int Read(std::uint8_t* buffer, int max) override;
  int BytesWaiting() override;
  int OutputPending() override;
  void Drain() override;
  void PurgeInput() override;
  void PurgeOutput() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  bool Carrier() override;
  bool ClearToSend() override;
  int Fd() const override { return fd_; }
  LineOpenError OpenError() const override { return open_error_; }
  // A hang-up or an error on the descriptor (POLLHUP, POLLERR, EIO, ENXIO,
  // ENODEV): the device is gone, and stays gone until the line is closed.
  bool Lost() override;
  void Tick() override;

  const std::string& path() const { return path_; }
  // The lock file held now; empty when none is (closed, or no writable
  // lock directory).
  const std::string& lock_file() const { return lock_file_; }
  bool has_modem_lines() const { return modem_lines_; }

 private:
  // kStale: a lock file that names no live process lies there; it is
  // removed only by a call with device_held, once the device's flock is ours.
  enum class LockResult { kHeld, kSkipped, kInUse, kStale };
  LockResult AcquireLock(const std::string& device, bool device_held);
  void NoteStaleLock(const std::string& lock, int error, const std::string& device);
  void ReleaseLock();
  void ApplyLineSettings();
  void SetModemLine(int bit, bool on);
  bool Fail(LineFailure kind, int error, const std::string& device);
  void NoteError(int error);

  std::string path_;
  HostSerialLineOptions options_;
  int fd_ = -1;
  std::string lock_file_;
  bool modem_lines_ = true;
  bool lost_ = false;
  bool stale_lock_noted_ = false;
  LineOpenError open_error_;
  // What refused the last Open as in use: a lock file naming a live
  // process, or another program's flock on the device.  The next Open of
  // the same device first looks whether it still holds, touching nothing.
  enum class Refusal { kNone, kLockFile, kFlock };
  bool StillRefused(const struct stat& st);
  void WatchForClose(const std::string& device);
  void EndRefusal();
  Refusal refusal_ = Refusal::kNone;
  std::uint64_t refused_dev_ = 0, refused_ino_ = 0;  // the device refused
  LineOpenError refused_error_;  // its device is the path resolved
  // While a flock refuses the device: an inotify descriptor told of every
  // last close of the device (-1 without one: the lock list is read at
  // each ask), the lock list readings still owed whatever the watch says,
  // and when the next one is due in any case.
  int close_watch_ = -1;
  int lock_list_readings_owed_ = 0;
  std::chrono::steady_clock::time_point next_lock_list_reading_{};
  bool line_set_ = false;
  std::int32_t rate_ = 0;
  int data_bits_ = 8;
  char parity_ = 'N';
  int stop_bits_ = 1;
};

// The device for COM n of a program: the entry named COMn in the program's
// directory (a symlink to /dev/ttyUSB0 or a pty; the name matched without
// regard to case) when there is one, else /dev/ttyS(n-1).
std::string HostLinePath(const std::string& program_path, int com);

// The UUCP lock file name of a device: LCK.. followed by its path below
// /dev with "/" as "." (LCK..ttyUSB0, LCK..pts.3), or its base name.
std::string LockFileName(const std::string& device_path);

// termios2 with BOTHER: rates that have no Bxxx constant.  In a separate
// translation unit, because <asm/termbits.h> clashes with <termios.h>.
bool SetOtherRate(int fd, std::int32_t rate);
// The output rate the device is set to, read back through termios2; -1 on failure.
std::int32_t ReadLineRate(int fd);

}  // namespace platform

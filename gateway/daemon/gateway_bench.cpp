// What the gateway costs beside its peers, measured in one run and
// reported as met or missed:
//   - wake-ups per second of an idle `serve` holding an idle SNPP client
//     (goal: at most 1, as the dialler's menu);
//   - a page accepted by the intake (submit's path, process start aside)
//     against a bare SQLite commit with full synchronisation (within 2x);
//   - pages accepted per second over 1 and 16 SNPP connections against
//     bare commits (within 2x per page);
//   - the memory of 1,000 idle SNPP connections (under 10 MB);
//   - between one call's end and the next dial on a free modem, the
//     gateway's own time (at most 50 ms): the real serve and its real calls
//     on a piepomat-modem simulator, from serve's line for a call's recorded
//     end to its line for the next claimed page, started on that modem;
//   - memory flat over 100,000 pages passed through serve (growth of its
//     RSS from the 10,000th to the 100,000th page under 5 MB): serve's
//     whole loop, queue, scheduler and announcements, with calls that end
//     at once in place of the dialogue (a real call lasts seconds: 100,000
//     of them would take days), the queue on tmpfs so the disk's syncs do
//     not set the pace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/modem_process.h"
#include "gateway/daemon/call.h"
#include "gateway/daemon/gateway_main.h"
#include "gateway/daemon/intake.h"
#include "gateway/queue/sqlite_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string g_folder;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(const char* what, double value, const char* unit, double goal, bool at_most) {
  const bool met = at_most ? value <= goal : value >= goal;
  std::printf("%-58s %10.3f %-8s (goal: %s %.3g): %s\n", what, value, unit, at_most ? "at most" : "at least", goal,
              met ? "met" : "missed");
}

// Seconds per bare INSERT commit on a WAL file with synchronous=FULL.
double BareCommit(int n) {
  const std::string path = g_folder + "/bare.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS pages (job INTEGER PRIMARY KEY, pager TEXT, message TEXT)", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO pages (pager, message) VALUES ('1234567', '4711')", -1, &insert, nullptr);
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  const double s = Seconds(Clock::now() - t0) / n;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return s;
}

double IntakeSubmit(int n) {
  auto q = gateway::SqliteQueue::Open(g_folder + "/intake.db");
  gateway::daemon::PageIntake intake(*q, gateway::daemon::IntakeSettings{.phone_book = g_folder + "/TELEBUCH.DAT",
                                                                         .modem_dial = "ATDT"},
                                     [] { return gateway::FromStored(1'800'000'000'000); });
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) intake.SubmitOne("1234567", "4711", std::nullopt, 1, "bench");
  return Seconds(Clock::now() - t0) / n;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the reply line starting with code has come.
bool Await(int fd, std::string& buffer, const char* code) {
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    for (std::size_t at; (at = buffer.find("\r\n")) != std::string::npos;) {
      const std::string line = buffer.substr(0, at);
      buffer.erase(0, at + 2);
      if (line.rfind(code, 0) == 0) return true;
      if (line.size() >= 3 && (line[0] == '4' || line[0] == '5')) return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer.append(buf, static_cast<std::size_t>(n));
  }
  return false;
}

class Serve {
 public:
  Serve(const std::string& exe, int port) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(g_folder.c_str()) != 0) _exit(126);
      const std::string listen = "127.0.0.1:" + std::to_string(port);
      execl(exe.c_str(), exe.c_str(), "serve", "--modem", "COM9", "--listen", listen.c_str(), "--max-connections",
            "2000", "--idle-timeout", "3600", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      const int fd = Connect(port);
      if (fd >= 0) {
        close(fd);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Serve() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  long Status(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// One connection's share: n pages, each a whole transaction answered 250.
// HOLD keeps them from being dialled while the benchmark runs.
bool SnppPages(int port, int n) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  std::string buffer;
  bool ok = Await(fd, buffer, "220");
  const std::string transaction = "PAGE 1234567\r\nHOLD 991231235959\r\nMESS 4711\r\nSEND\r\n";
  for (int i = 0; ok && i < n; ++i) {
    ok = send(fd, transaction.data(), transaction.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(transaction.size());
    ok = ok && Await(fd, buffer, "250 Pager") && Await(fd, buffer, "250 Delayed") && Await(fd, buffer, "250 Message OK") &&
         Await(fd, buffer, "250 Message Sent");
  }
  close(fd);
  return ok;
}

double SnppSecondsPerPage(int port, int connections, int pages_each) {
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  bool ok = true;
  std::vector<char> results(static_cast<std::size_t>(connections), 1);
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] { results[static_cast<std::size_t>(c)] = SnppPages(port, pages_each); });
  }
  for (auto& t : threads) t.join();
  for (char r : results) ok = ok && r;
  if (!ok) std::printf("(some SNPP transactions failed)\n");
  return Seconds(Clock::now() - t0) / (connections * pages_each);
}

// Lines of a child's standard error, each with the moment it arrived.
struct TimedLine {
  Clock::time_point at;
  std::string text;
};

// Runs argv (with env added) in folder, its standard error read line by
// line until until_line has come or the limit ran out; then SIGTERM.
std::vector<TimedLine> RunReading(const std::vector<std::string>& args, const std::string& folder,
                                  const std::string& until_line, int until_count, std::chrono::seconds limit) {
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  std::vector<TimedLine> lines;
  std::string partial;
  int seen = 0;
  const auto until = Clock::now() + limit;
  while (seen < until_count && Clock::now() < until) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    const auto now = Clock::now();
    partial.append(buf, static_cast<std::size_t>(n));
    for (std::size_t at; (at = partial.find('\n')) != std::string::npos;) {
      lines.push_back({now, partial.substr(0, at)});
      if (lines.back().text.find(until_line) != std::string::npos) ++seen;
      partial.erase(0, at + 1);
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(err[0]);
  return lines;
}

// The real serve on one simulated modem, pages queued before it starts:
// each gap from "job N COM1: OK, dial 1, sent" (the call's process has
// ended and its result is committed) to "job M COM1: dialling" (the next
// page is claimed, its call's process about to start).
void CallEndToNextDial(const std::string& exe, const std::string& modem_exe) {
  constexpr int kPages = 20;
  const std::string folder = g_folder + "/dial";
  std::filesystem::create_directories(folder + "/locks");
  std::filesystem::copy_file(exe, folder + "/piepomat-gateway");
  std::ofstream(folder + "/PiepOmat.CFG") << "COMPORT=1\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT\r\nS_WARTE=0\r\nA_WARTE=0\r\n";
  setenv("PIEPOMAT_LOCKDIR", (folder + "/locks").c_str(), 1);
  {
    auto q = gateway::SqliteQueue::Open(folder + "/piepomat-gateway.db");
    gateway::daemon::PageIntake intake(*q, gateway::daemon::IntakeSettings{.modem_dial = "ATDT"},
                                       [] {
                                         return std::chrono::time_point_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now());
                                       });
    for (int i = 0; i < kPages; ++i) intake.SubmitOne(std::to_string(1000000 + i), "4711", std::nullopt, 1, "bench");
  }
  std::vector<TimedLine> lines;
  try {
    bench::ModemProcess modem(modem_exe, folder + "/COM1", {"--pause-ms=0", "--answer-delay-ms=0"});
    lines = RunReading({folder + "/piepomat-gateway", "serve", "--modem", "COM1", "--listen",
                        "127.0.0.1:" + std::to_string(FreePort())},
                       folder, ", sent", kPages, std::chrono::seconds(30 * kPages));
  } catch (const std::exception& e) {
    std::printf("call end to next dial: %s\n", e.what());
    Report("call end to next dial: the gateway's own (longest gap)", 1e9, "ms", 50.0, true);
    return;
  }
  unsetenv("PIEPOMAT_LOCKDIR");
  std::vector<double> gaps;
  int sent = 0;
  Clock::time_point ended{};
  bool have_end = false;
  for (const TimedLine& l : lines) {
    if (l.text.find(" COM1: ") == std::string::npos) continue;
    if (l.text.find(", sent") != std::string::npos) {
      ++sent;
      ended = l.at;
      have_end = true;
    } else if (l.text.find(": dialling ") != std::string::npos && have_end) {
      gaps.push_back(std::chrono::duration<double, std::milli>(l.at - ended).count());
      have_end = false;
    }
  }
  std::sort(gaps.begin(), gaps.end());
  const double longest = gaps.empty() ? 1e9 : gaps.back();
  std::printf("call end to next dial: %d pages sent, %zu gaps, median %.2f ms, longest %.2f ms\n", sent,
              gaps.size(), gaps.empty() ? 0.0 : gaps[gaps.size() / 2], gaps.empty() ? 0.0 : longest);
  if (sent < kPages) std::printf("(only %d of %d pages were sent)\n", sent, kPages);
  Report("call end to next dial: the gateway's own (longest gap)", longest, "ms", 50.0, true);
}

// ---- 100,000 pages through serve ---------------------------------------------

// A call that is over at once, sent: serve's whole loop without the
// dialogue.  Its descriptor is readable from the start, as a real call's
// is when its process ends, so the loop collects it at once.
class InstantCall final : public gateway::daemon::Call {
 public:
  InstantCall() : fd_(eventfd(1, EFD_CLOEXEC)) {}
  ~InstantCall() override { close(fd_); }
  int fd() const override { return fd_; }
  std::optional<gateway::schedule::Result> Collect() override { return gateway::schedule::Result::kSent; }
  void HangUp() override {}

 private:
  int fd_;
};

class InstantCalls final : public gateway::daemon::CallStarter {
 public:
  std::unique_ptr<gateway::daemon::Call> Start(const gateway::daemon::CallRequest&) override {
    return std::make_unique<InstantCall>();
  }
};

// This program run as serve with instant calls ("fake-serve ARGS..."),
// from a copy of it in the bench's folder so that the settings are found
// beside it.
int FakeServe(int argc, char** argv) {
  std::vector<std::string> args(argv + 2, argv + argc);
  return gateway::daemon::RunGateway(
      args, [](const std::string&) { return std::unique_ptr<gateway::daemon::CallStarter>(new InstantCalls); });
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long CountSent(const std::string& db_path) {
  sqlite3* db = nullptr;
  long n = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pages WHERE state = 'sent'", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

void HundredThousandPages(const char* self) {
  constexpr long kPages = 100'000, kFrom = 10'000;
  const std::filesystem::path shm = std::filesystem::exists("/dev/shm") ? "/dev/shm" : g_folder;
  char tmpl[256];
  std::snprintf(tmpl, sizeof tmpl, "%s/gateway_pages.XXXXXX", shm.c_str());
  if (mkdtemp(tmpl) == nullptr) return;
  const std::string folder = tmpl;
  const std::string db_path = folder + "/queue.db";
  std::filesystem::copy_file(self, folder + "/gateway-fake-serve");
  std::ofstream(folder + "/PiepOmat.CFG") << "COMPORT=1\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT\r\n";
  {
    // The pages in one transaction, as rows the queue's Submit writes.
    gateway::SqliteQueue::Open(db_path);
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO pages (pager, message, level, submitted, start_at, kill_at, origin, options,"
                       " state, dials, result, next_try, modem, cancel_requested, finished, lease_owner,"
                       " lease_claim, lease_end) VALUES (?1, '4711', 1, ?2, ?2, ?3, 'bench', '', 'queued', 0, '',"
                       " ?2, '', 0, 0, '', 0, 0)",
                       -1, &insert, nullptr);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (long i = 0; i < kPages; ++i) {
      const std::string pager = std::to_string(1000000 + i % 9000000);
      sqlite3_bind_text(insert, 1, pager.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, now);
      sqlite3_bind_int64(insert, 3, now + 86'400'000);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    const std::string exe = folder + "/gateway-fake-serve";
    const std::string listen = "127.0.0.1:" + std::to_string(FreePort());
    execl(exe.c_str(), exe.c_str(), "fake-serve", "--queue", db_path.c_str(), "serve", "--modem", "COM1", "--modem",
          "COM2", "--modem", "COM3", "--modem", "COM4", "--listen", listen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  long rss_from = -1, rss_to = -1, rss_peak = 0, sent = 0;
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::minutes(20);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(200ms);
    const long n = CountSent(db_path);
    const long rss = RssKb(pid);
    if (n < 0 || rss < 0) continue;
    sent = n;
    rss_peak = std::max(rss_peak, rss);
    if (rss_from < 0 && n >= kFrom) rss_from = rss;
    if (n >= kPages) {
      rss_to = rss;
      break;
    }
  }
  const double took = Seconds(Clock::now() - t0);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(folder);
  std::printf("100,000 pages through serve (instant calls, 4 modems, queue on %s): %ld sent in %.0f s; RSS at "
              "%ld pages %ld kB, at %ld pages %ld kB, peak %ld kB\n",
              shm.c_str(), sent, took, kFrom, rss_from, kPages, rss_to, rss_peak);
  const double growth_mb = rss_from < 0 || rss_to < 0 ? 1e9 : static_cast<double>(rss_to - rss_from) / 1024.0;
  Report("RSS growth of serve from 10,000 to 100,000 pages", growth_mb, "MB", 5.0, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "fake-serve") == 0) return FakeServe(argc, argv);
  // Only these two ("dial", "pages"), or everything.
  const std::string only = argc > 1 && (std::strcmp(argv[1], "dial") == 0 || std::strcmp(argv[1], "pages") == 0)
                               ? argv[1]
                               : "";
  const std::string exe = argc > 1 && only.empty() ? argv[1] : GATEWAY_EXE;
  char tmpl[] = "/tmp/gateway_bench.XXXXXX";
  g_folder = mkdtemp(tmpl);
  std::filesystem::copy_file(exe, g_folder + "/piepomat-gateway");
  std::ofstream(g_folder + "/PiepOmat.CFG") << "COMPORT=9\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT\r\n";
  const std::string installed = g_folder + "/piepomat-gateway";

  if (only == "dial" || only.empty()) CallEndToNextDial(exe, MODEM_EXE);
  if (only == "pages" || only.empty()) HundredThousandPages("/proc/self/exe");
  if (!only.empty()) {
    std::filesystem::remove_all(g_folder);
    return 0;
  }

  const double bare = BareCommit(300);
  const double intake = IntakeSubmit(300);
  std::printf("bare commit: %.3f ms, intake submit: %.3f ms\n", bare * 1e3, intake * 1e3);
  Report("submit per page / bare commit (process start aside)", intake / bare, "x", 2.0, true);

  const int port = FreePort();
  {
    Serve serve(installed, port);
    // Idle, with one SNPP client connected and silent.
    const int idle = Connect(port);
    std::this_thread::sleep_for(1s);
    const long before = serve.Status("voluntary_ctxt_switches:") + serve.Status("nonvoluntary_ctxt_switches:");
    std::this_thread::sleep_for(10s);
    const long after = serve.Status("voluntary_ctxt_switches:") + serve.Status("nonvoluntary_ctxt_switches:");
    Report("idle serve: wake-ups per second", static_cast<double>(after - before) / 10.0, "/s", 1.0, true);
    close(idle);

    const double bare_again = BareCommit(300);
    const double one = SnppSecondsPerPage(port, 1, 200);
    const double sixteen = SnppSecondsPerPage(port, 16, 25);
    std::printf("bare commit: %.3f ms; SNPP page over 1 connection: %.3f ms (%.0f pages/s), over 16: %.3f ms (%.0f "
                "pages/s)\n",
                bare_again * 1e3, one * 1e3, 1 / one, sixteen * 1e3, 1 / sixteen);
    Report("SNPP page over 1 connection / bare commit", one / bare_again, "x", 2.0, true);
    Report("SNPP page over 16 connections / bare commit", sixteen / bare_again, "x", 2.0, true);

    const long rss_before = serve.Status("VmRSS:");
    std::vector<int> fds;
    for (int i = 0; i < 1000; ++i) fds.push_back(Connect(port));
    std::this_thread::sleep_for(2s);
    const long rss_after = serve.Status("VmRSS:");
    Report("1,000 idle SNPP connections: memory", static_cast<double>(rss_after - rss_before) / 1024.0, "MB", 10.0, true);
    for (int fd : fds) close(fd);
  }
  std::filesystem::remove_all(g_folder);
  return 0;
}

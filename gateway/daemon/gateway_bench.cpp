// What the gateway costs beside its peers, measured in one run and
// reported as met or missed:
//   - wake-ups per second of an idle `serve` holding an idle SNPP client
//     (goal: at most 1, as the dialler's menu);
//   - a page accepted by the intake (submit's path, process start aside)
//     against a bare SQLite commit with full synchronisation (within 2x);
//   - pages accepted per second over 1 and 16 SNPP connections against
//     bare commits (within 2x per page);
//   - the memory of 1,000 idle SNPP connections (under 10 MB).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : GATEWAY_EXE;
  char tmpl[] = "/tmp/gateway_bench.XXXXXX";
  g_folder = mkdtemp(tmpl);
  std::filesystem::copy_file(exe, g_folder + "/piepomat-gateway");
  std::ofstream(g_folder + "/PiepOmat.CFG") << "COMPORT=9\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT\r\n";
  const std::string installed = g_folder + "/piepomat-gateway";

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

// The real piepomat-gateway end to end: serve against piepomat-modem
// simulators on ptys, pages from submit and from two SNPP clients no one
// here wrote (hylafax-client's sendpage, Perl's Net::SNPP), kill -9 at any
// moment, and clients that try to wear the server down.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "gateway/queue/postgres_server.h"
#include "phonebook/phonebook_entry.h"
#include "tests/vt_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kConfig = "COMPORT=1\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT\r\nS_WARTE=0\r\nA_WARTE=0\r\n";

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// A program run to its end, its output taken; killed after the limit.
Ran RunProgram(std::vector<std::string> args, const std::string& cwd, const std::string& input = "",
        std::chrono::seconds limit = 30s) {
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty()) [[maybe_unused]] auto n = write(in[1], input.data(), input.size());
  close(in[1]);
  Ran r;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  const auto until = Clock::now() + limit;
  int status = 0;
  for (;;) {
    r.out += ReadAll(out[0]);
    r.err += ReadAll(err[0]);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.err += "\n[killed after the test's limit]";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  r.out += ReadAll(out[0]);
  r.err += ReadAll(err[0]);
  for (int fd : {out[0], err[0]}) close(fd);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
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

// piepomat-gateway serve in the background; its log lines kept.
class Serve {
 public:
  Serve(const std::string& exe, const std::string& cwd, std::vector<std::string> options) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      close(err[0]);
      close(err[1]);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<std::string> args{exe, "serve"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(err[1]);
    fd_ = err[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Serve() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(fd_);
  }
  std::string Log() {
    log_ += ReadAll(fd_);
    return log_;
  }
  bool WaitForLog(const std::string& text, std::chrono::seconds limit = 20s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // SIGTERM and the exit code; -1 when it did not end in the limit.
  int Terminate(std::chrono::seconds limit = 20s) {
    kill(pid_, SIGTERM);
    const auto until = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string log_;
};

// A raw SNPP client.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(std::string_view s) {
    std::size_t at = 0;
    while (at < s.size()) {
      const ssize_t n = send(fd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until text has come (or the connection ended or the limit ran out).
  std::string ReadUntil(std::string_view text, std::chrono::milliseconds limit = 10s) {
    const auto until = Clock::now() + limit;
    while (got_.find(text) == std::string::npos && Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class GatewayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_.InstallProgram(GATEWAY_EXE, "piepomat-gateway");
    dir_.Write("PiepOmat.CFG", kConfig);
    port_ = FreePort();
  }
  // A simulator as COMn beside the gateway: short pauses, a short answer.
  void AddModem(int com, std::vector<std::string> options = {}) {
    std::vector<std::string> o{"--pause-ms=0", "--answer-delay-ms=100"};
    o.insert(o.end(), options.begin(), options.end());
    modems_.push_back(std::make_unique<e2e::ModemSimulator>(dir_.File("COM" + std::to_string(com)), o));
  }
  std::unique_ptr<Serve> StartServe(std::vector<std::string> extra = {}) {
    std::vector<std::string> o{"--listen", "127.0.0.1:" + std::to_string(port_), "--lease", "3"};
    for (std::size_t i = 0; i < modems_.size(); ++i) {
      o.push_back("--modem");
      o.push_back("COM" + std::to_string(i + 1));
    }
    o.insert(o.end(), extra.begin(), extra.end());
    auto s = std::make_unique<Serve>(exe_, dir_.path(), o);
    EXPECT_TRUE(s->WaitForLog("serving ")) << s->Log();
    return s;
  }
  Ran Gateway(std::vector<std::string> args) {
    args.insert(args.begin(), exe_);
    return RunProgram(args, dir_.path());
  }
  std::string Messages() {
    std::string all;
    for (auto& m : modems_) all += m->Output();
    return all;
  }
  // Waits until status --json shows n pages in the state; the lines then.
  bool WaitForState(const std::string& state, int n, std::chrono::seconds limit = 60s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (Count(Gateway({"status", "--json"}).out, "\"state\":\"" + state + "\"") >= n) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  e2e::TempDir dir_;
  std::string exe_;
  int port_ = 0;
  std::vector<std::unique_ptr<e2e::ModemSimulator>> modems_;
};

TEST_F(GatewayE2e, ASubmittedPageReachesTheModem) {
  AddModem(1);
  // The administrator's command learns the page's end from its environment.
  auto serve = StartServe(
      {"--on-final", "echo \"$PIEPOMAT_JOB $PIEPOMAT_PAGER $PIEPOMAT_STATE $PIEPOMAT_RESULT $PIEPOMAT_DIALS\" >>final.txt; exit 3"});
  const Ran r = Gateway({"submit", "1234567", "4711"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 1234567: 4711")) << serve->Log();
  ASSERT_TRUE(WaitForState("sent", 1, 20s)) << Gateway({"status"}).out;
  const Ran status = Gateway({"status", "1"});
  EXPECT_NE(status.out.find("sent       1      OK"), std::string::npos) << status.out;
  EXPECT_TRUE(serve->WaitForLog("job 1 COM1: OK, dial 1, sent")) << serve->Log();
  // Its failure is logged and changes nothing.
  EXPECT_TRUE(serve->WaitForLog("--on-final for job 1 failed (exit 3); the queue is unchanged")) << serve->Log();
  EXPECT_EQ(dir_.Read("final.txt"), "1 1234567 sent OK 1\n");
  EXPECT_EQ(serve->Terminate(), 0);
}

// A page cancelled by another process while it waits for its start time:
// serve announces that end too, once, and not again after a restart.
TEST_F(GatewayE2e, ACancelledQueuedPageRunsTheFinalCommandOnce) {
  AddModem(1);
  const std::vector<std::string> on_final{
      "--on-final", "echo \"$PIEPOMAT_JOB $PIEPOMAT_STATE $PIEPOMAT_DIALS\" >>final.txt"};
  auto serve = StartServe(on_final);
  const Ran r = Gateway({"submit", "1234567", "4711", "--at", "+3600"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.out, "1\n");
  const Ran cancel = Gateway({"cancel", "1"});
  ASSERT_EQ(cancel.code, 0) << cancel.err;
  EXPECT_TRUE(serve->WaitForLog("job 1: cancelled")) << serve->Log();
  const auto until = Clock::now() + 10s;
  while (dir_.Read("final.txt").empty() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(dir_.Read("final.txt"), "1 cancelled 0\n");
  EXPECT_EQ(serve->Terminate(), 0);
  serve = StartServe(on_final);
  // Two rounds of the queue check, then nothing more came.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(serve->Terminate(), 0);
  EXPECT_EQ(dir_.Read("final.txt"), "1 cancelled 0\n");
  EXPECT_TRUE(modems_[0]->Output().find("Nachricht") == std::string::npos) << modems_[0]->Output();
}

TEST_F(GatewayE2e, RefusedPagesAndUnknownJobs) {
  dir_.Write("telebuch.dat", phonebook::RecordBytes("M\x81ller", "7654321", ""));
  const Ran letters = Gateway({"submit", "1234567", "47a1"});
  EXPECT_EQ(letters.code, 1);
  EXPECT_NE(letters.err.find("page refused: the message holds other than the digits 0-9"), std::string::npos)
      << letters.err;
  const Ran unknown = Gateway({"submit", "Meier", "1"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("no entry of the phone book"), std::string::npos) << unknown.err;
  const Ran by_name = Gateway({"submit", "MÜLLER", "1"});
  ASSERT_EQ(by_name.code, 0) << by_name.err;
  EXPECT_NE(Gateway({"status", "--json"}).out.find("\"pager\":\"7654321\""), std::string::npos);
  EXPECT_EQ(Gateway({"cancel", "99"}).code, 65);
  EXPECT_EQ(Gateway({"status", "99"}).code, 65);
  EXPECT_EQ(Gateway({"cancel", "1"}).code, 0);
  const Ran again = Gateway({"cancel", "1"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("job 1 is cancelled already"), std::string::npos) << again.err;
  EXPECT_EQ(Gateway({"submit"}).code, 64);
  EXPECT_EQ(Gateway({"--help"}).code, 0);
  // A queue that cannot be reached: a folder in its place.
  const Ran away = Gateway({"--queue", dir_.path(), "submit", "1234567", "1"});
  EXPECT_EQ(away.code, 75) << away.err;
}

TEST_F(GatewayE2e, TenPagesGoOutOverBothModems) {
  AddModem(1);
  AddModem(2);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Gateway({"submit", std::to_string(1000000 + i), std::to_string(i)}).code, 0);
  }
  auto serve = StartServe();
  ASSERT_TRUE(WaitForState("sent", 10, 120s)) << Gateway({"status"}).out << serve->Log();
  const int on1 = Count(modems_[0]->Output(), "* Nachricht an"), on2 = Count(modems_[1]->Output(), "* Nachricht an");
  EXPECT_EQ(on1 + on2, 10);
  EXPECT_GE(on1, 4) << "COM1 stood idle";
  EXPECT_GE(on2, 4) << "COM2 stood idle";
}

TEST_F(GatewayE2e, BusyThenOkShowsWaitingThenSent) {
  AddModem(1, {"--answer=busy", "--answer-calls=1"});
  auto serve = StartServe({"--retry-busy", "3"});
  ASSERT_EQ(Gateway({"submit", "1234567", "4711"}).code, 0);
  ASSERT_TRUE(WaitForState("waiting", 1, 30s)) << serve->Log();
  const Ran status = Gateway({"status"});
  EXPECT_NE(status.out.find("waiting    1      BUSY"), std::string::npos) << status.out;
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 1234567: 4711", 30000)) << serve->Log();
  ASSERT_TRUE(WaitForState("sent", 1, 20s));
  EXPECT_NE(Gateway({"status", "--json"}).out.find("\"dials\":2,\"result\":\"OK\""), std::string::npos);
}

TEST_F(GatewayE2e, KillNineMidQueueAndMidCallLosesNothing) {
  // Slow calls: each answer takes a second, so a kill finds calls running
  // and pages still queued.
  AddModem(1, {"--answer-delay-ms=1000"});
  AddModem(2, {"--answer-delay-ms=1000"});
  constexpr int kPages = 8;
  for (int i = 0; i < kPages; ++i) ASSERT_EQ(Gateway({"submit", std::to_string(2000000 + i), "1"}).code, 0);
  auto serve = StartServe();
  ASSERT_TRUE(serve->WaitForLog("dialling")) << serve->Log();
  ASSERT_TRUE(modems_[0]->WaitForOutput("< ATDT01681") || modems_[1]->WaitForOutput("< ATDT01681"));
  serve->Kill9();  // mid-call, most pages still queued
  // The killed gateway's calls hang up on their own; until they have, their
  // ports are held and asked again after --retry-port.
  serve = StartServe({"--retry-port", "1"});
  ASSERT_TRUE(WaitForState("sent", kPages, 120s)) << Gateway({"status"}).out << serve->Log();
  // Every page went out at least once; a page whose call the kill cut short
  // may have gone out twice, never more than its dials.
  const std::string all = Messages();
  for (int i = 0; i < kPages; ++i) {
    EXPECT_GE(Count(all, "* Nachricht an " + std::to_string(2000000 + i) + ": 1"), 1) << i;
  }
  EXPECT_LE(Count(all, "* Nachricht an"), kPages + 2);
}

TEST_F(GatewayE2e, SigtermHangsUpAndKeepsTheQueue) {
  AddModem(1, {"--answer-delay-ms=3000"});
  ASSERT_EQ(Gateway({"submit", "1234567", "1"}).code, 0);
  ASSERT_EQ(Gateway({"submit", "7654321", "2"}).code, 0);
  auto serve = StartServe();
  ASSERT_TRUE(modems_[0]->WaitForOutput("< ATDT01681"));
  // A client in the middle of a transaction it never sent.
  Client unsent(port_);
  unsent.Send("PAGE 5555555\r\nMESS 1\r\n");
  ASSERT_NE(unsent.ReadUntil("250 Message OK").find("250 Message OK"), std::string::npos);
  EXPECT_EQ(serve->Terminate(15s), 0) << serve->Log();
  unsent.ReadUntil("never comes", 5s);  // the session is closed: the read ends
  char byte;
  EXPECT_EQ(recv(unsent.fd(), &byte, 1, MSG_DONTWAIT), 0) << "the SNPP session was left open";
  EXPECT_NE(serve->Log().find("ended; the queue is kept"), std::string::npos) << serve->Log();
  // The port is free again (lock released): a new gateway sends both.
  serve = StartServe();
  ASSERT_TRUE(WaitForState("sent", 2, 60s)) << serve->Log();
  EXPECT_EQ(Count(Gateway({"status", "--json"}).out, "\"job\""), 2);  // the unsent page was dropped
}

TEST_F(GatewayE2e, SighupReadsTheSettingsAgain) {
  auto serve = StartServe();
  auto page = [&] {
    Client c(port_);
    c.Send("PAGE 1234567\r\nMESS 4711\r\nQUIT\r\n");
    return c.ReadUntil("221");
  };
  EXPECT_NE(page().find("250 Message OK"), std::string::npos);
  // A dial command no page can go out with: the intake refuses after SIGHUP.
  dir_.Write("PiepOmat.CFG", "COMPORT=1\r\nCOMBAUD=9600\r\nMODEMWAHL=ATDT;ATH\r\n");
  kill(serve->pid(), SIGHUP);
  ASSERT_TRUE(serve->WaitForLog("settings read again from PiepOmat.CFG")) << serve->Log();
  EXPECT_NE(page().find("550 ERROR, Invalid Message: the gateway's dial command (MODEMWAHL)"), std::string::npos);
}

// ---- SNPP ------------------------------------------------------------------------

bool Have(const char* program) {
  return RunProgram({"sh", "-c", std::string("command -v ") + program}, "/").code == 0;
}

TEST_F(GatewayE2e, SendpageOfHylafaxClient) {
  if (!Have("sendpage")) GTEST_SKIP() << "sendpage (hylafax-client) is not installed";
  AddModem(1);
  dir_.Write("telebuch.dat", phonebook::RecordBytes("M\x81ller", "7654321", ""));
  auto serve = StartServe();
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const Ran ok = RunProgram({"sendpage", "-h", host, "-p", "1234567", "4711"}, dir_.path());
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 1234567: 4711")) << serve->Log();
  const Ran named = RunProgram({"sendpage", "-h", host, "-p", "Müller", "123"}, dir_.path());
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 7654321: 123")) << serve->Log();
  const Ran letters = RunProgram({"sendpage", "-h", host, "-p", "1234567", "abc"}, dir_.path());
  EXPECT_NE(letters.code, 0);
  EXPECT_NE(letters.err.find("550"), std::string::npos) << letters.err;
  EXPECT_NE(letters.err.find("digits 0-9"), std::string::npos) << letters.err;
  // sendpage closes without QUIT: what it was told is queued stays queued.
  ASSERT_TRUE(WaitForState("sent", 2, 30s)) << Gateway({"status"}).out;
  EXPECT_EQ(Count(Gateway({"status", "--json"}).out, "\"job\""), 2);
}

TEST_F(GatewayE2e, PerlNetSnpp) {
  if (RunProgram({"perl", "-MNet::SNPP", "-e", "1"}, "/").code != 0) {
    GTEST_SKIP() << "Perl's Net::SNPP (libnet-snpp-perl) is not installed";
  }
  AddModem(1);
  auto serve = StartServe();
  const std::string script =
      "use Net::SNPP;\n"
      "my $s = Net::SNPP->new('127.0.0.1', Port => " + std::to_string(port_) + ") or die 'no connection';\n"
      "$s->send(Pager => ['1234567', '2345678'], Message => '4711', ServiceLevel => 0) or die $s->message;\n"
      "print $s->message;\n"
      "$s->quit;\n";
  const Ran r = RunProgram({"perl", "-e", script}, dir_.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("queued as jobs 1 2"), std::string::npos) << r.out;
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 2345678: 4711", 30000)) << serve->Log();
  EXPECT_NE(Gateway({"status", "1", "--json"}).out.find("\"level\":0"), std::string::npos);
}

TEST_F(GatewayE2e, AClientOutsideAllowIsRefused) {
  auto serve = StartServe({"--allow", "192.0.2.0/24"});
  Client c(port_);
  ASSERT_TRUE(c.connected());
  EXPECT_NE(c.ReadUntil("\r\n").find("421"), std::string::npos);
  EXPECT_EQ(Count(Gateway({"status", "--json"}).out, "\"job\""), 0);
}

TEST_F(GatewayE2e, HostileClientsLeaveTheGatewayAnsweringOthers) {
  AddModem(1);
  auto serve = StartServe({"--max-connections", "200"});
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  // A 1 MB line, sent as fast as the socket takes it, without reading.
  Client flood(port_);
  fcntl(flood.fd(), F_SETFL, O_NONBLOCK);
  const std::string mb(1 << 20, 'A');
  std::size_t sent = 0;
  // A client that sends one byte at a time, slowly.
  Client slow(port_);
  slow.Send("P");
  for (int round = 0; round < 20 && sent < mb.size(); ++round) {
    const ssize_t n = send(flood.fd(), mb.data() + sent, mb.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(10ms);
  }
  slow.Send("A");
  // Meanwhile another client pages as usual.
  Client other(port_);
  ASSERT_NE(other.ReadUntil("220").find("220"), std::string::npos);
  other.Send("PAGE 1234567\r\nMESS 4711\r\nSEND\r\nQUIT\r\n");
  const std::string replies = other.ReadUntil("221");
  EXPECT_NE(replies.find("250 Message Sent Successfully, queued as job 1"), std::string::npos) << replies;
  // The flood's line was refused and its session goes on in step.
  flood.Send("\r\nQUIT\r\n");
  EXPECT_NE(flood.ReadUntil("221").find("500 Line too long"), std::string::npos);
  slow.Send("GE 7654321\r\n");
  EXPECT_NE(slow.ReadUntil("250 Pager ID Accepted").find("250 Pager ID Accepted"), std::string::npos);
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 1234567: 4711")) << serve->Log();
}

TEST_F(GatewayE2e, ReadinessGoesToTheNotifySocket) {
  const std::string path = dir_.File("notify");
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  auto serve = StartServe();
  unsetenv("NOTIFY_SOCKET");
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char buf[256] = {};
  recv(fd, buf, sizeof buf - 1, 0);
  EXPECT_EQ(std::string(buf).substr(0, 8), "READY=1\n");
  // The sockets listen by then.
  Client c(port_);
  EXPECT_TRUE(c.connected());
  close(fd);
}

// ---- A site: several gateways on one queue in PostgreSQL --------------------------

// Runs fixed statements of the test's own as the server's superuser.
void Admin(const std::string& uri, const std::string& sql) {
  PGconn* c = PQconnectdb(uri.c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
}

// Two or three gateways in one folder, each with a simulator of its own as
// its COMn and an SNPP port of its own, on one database owned by an
// ordinary role.  The server is this test binary's own, not the suite's
// shared one: a test stops and starts it.
class GatewaySite : public GatewayE2e {
 protected:
  static void SetUpTestSuite() {
    if (!gateway::testing::PostgresServer::Missing().empty()) return;
    server_ = gateway::testing::PostgresServer::Start().release();
    Admin(server_->Uri("postgres"), "CREATE ROLE piepomat LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE");
    Admin(server_->Uri("postgres"), "CREATE ROLE piepomat_gw LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << gateway::testing::PostgresServer::Missing();
    GatewayE2e::SetUp();
    static int n = 0;
    db_ = "site_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    Admin(server_->Uri("postgres"), "CREATE DATABASE " + db_ + " OWNER piepomat TEMPLATE template0");
    queue_ = "postgresql:///" + db_ + "?host=" + server_->folder() + "&user=piepomat";
  }
  // Gateway i (from 0) with COM(i+1) only, on its own SNPP port.
  std::unique_ptr<Serve> StartGateway(std::size_t i, std::vector<std::string> extra = {}) {
    while (ports_.size() <= i) ports_.push_back(FreePort());
    std::vector<std::string> o{"--queue", queue_, "--listen", "127.0.0.1:" + std::to_string(ports_[i]),
                               "--modem", "COM" + std::to_string(i + 1), "--lease", "3", "--retry-port", "1"};
    o.insert(o.end(), extra.begin(), extra.end());
    auto s = std::make_unique<Serve>(exe_, dir_.path(), o);
    EXPECT_TRUE(s->WaitForLog("serving ")) << s->Log();
    return s;
  }
  Ran Site(std::vector<std::string> args) {
    args.insert(args.begin(), {exe_, "--queue", queue_});
    return RunProgram(args, dir_.path());
  }
  bool WaitForSent(int n, std::chrono::seconds limit = 30s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (Count(Site({"status", "--json"}).out, "\"state\":\"sent\"") >= n) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string AllLogs(const std::vector<std::unique_ptr<Serve>>& g) {
    std::string all;
    for (const auto& s : g) all += s ? s->Log() : "";
    return all;
  }

  static gateway::testing::PostgresServer* server_;
  std::string db_, queue_;
  std::vector<int> ports_;
};

gateway::testing::PostgresServer* GatewaySite::server_ = nullptr;

TEST_F(GatewaySite, TwentyPagesGoOutOverThreeGatewaysEachExactlyOnce) {
  for (int i = 0; i < 3; ++i) AddModem(i + 1, {"--answer-delay-ms=200"});
  std::vector<std::unique_ptr<Serve>> g;
  for (std::size_t i = 0; i < 3; ++i) g.push_back(StartGateway(i));
  // Queued while the gateways run: each one hears of them at once.
  constexpr int kPages = 20;
  for (int i = 0; i < kPages; ++i) ASSERT_EQ(Site({"submit", std::to_string(1000000 + i), "1"}).code, 0);
  ASSERT_TRUE(WaitForSent(kPages)) << Site({"status"}).out << AllLogs(g);
  const std::string all = Messages();
  for (int i = 0; i < kPages; ++i) EXPECT_EQ(Count(all, "* Nachricht an " + std::to_string(1000000 + i) + ":"), 1) << i;
  for (std::size_t m = 0; m < 3; ++m) EXPECT_GE(Count(modems_[m]->Output(), "* Nachricht an"), 3) << "COM" << m + 1 << " stood idle";
  EXPECT_NE(Site({"status", "--json"}).out.find("\"dials\":1"), std::string::npos);
  EXPECT_EQ(Count(Site({"status", "--json"}).out, "\"dials\":1,"), kPages);
}

TEST_F(GatewaySite, KillNineOfTheCallingGatewayAnotherSendsThePageAfterTheLease) {
  AddModem(1, {"--answer-delay-ms=1500"});
  AddModem(2);
  auto a = StartGateway(0);
  ASSERT_EQ(Site({"submit", "1234567", "4711"}).code, 0);
  ASSERT_TRUE(a->WaitForLog("job 1 COM1: dialling")) << a->Log();
  auto b = StartGateway(1);
  ASSERT_TRUE(modems_[0]->WaitForOutput("< ATDT01681")) << a->Log();
  a->Kill9();
  const auto killed = Clock::now();
  ASSERT_TRUE(modems_[1]->WaitForOutput("* Nachricht an 1234567: 4711", 20000)) << b->Log();
  // Not before the killed gateway's lease ran out (3 s, less what of it had
  // passed before the kill).
  EXPECT_GE(Clock::now() - killed, 1s);
  ASSERT_TRUE(WaitForSent(1)) << b->Log();
  const std::string status = Site({"status", "1", "--json"}).out;
  EXPECT_NE(status.find("\"dials\":2"), std::string::npos) << status;  // the cut-off call counts as one
  EXPECT_NE(status.find("\"modem\":\"COM2\""), std::string::npos) << status;
  EXPECT_NE(b->Log().find("took back 1 page(s)"), std::string::npos) << b->Log();
}

TEST_F(GatewaySite, PostgresqlStoppedAndStartedDuringAQueueRunLosesNothing) {
  AddModem(1, {"--answer-delay-ms=400"});
  AddModem(2, {"--answer-delay-ms=400"});
  std::vector<std::unique_ptr<Serve>> g;
  for (std::size_t i = 0; i < 2; ++i) g.push_back(StartGateway(i));
  constexpr int kPages = 6;
  for (int i = 0; i < kPages; ++i) ASSERT_EQ(Site({"submit", std::to_string(3000000 + i), "1"}).code, 0);
  ASSERT_TRUE(modems_[0]->WaitForOutput("* Nachricht an") && modems_[1]->WaitForOutput("* Nachricht an"));
  server_->Stop();  // as an administrator stops it: the gateways' sessions are ended
  // Meanwhile new pages are refused as "try again", by submit and by SNPP.
  const Ran refused = Site({"submit", "7777777", "1"});
  EXPECT_EQ(refused.code, 75) << refused.err;
  Client c(ports_[0]);
  c.Send("PAGE 7777777\r\nMESS 1\r\nSEND\r\nQUIT\r\n");
  EXPECT_NE(c.ReadUntil("221").find("554"), std::string::npos) << c.ReadUntil("221");
  std::this_thread::sleep_for(2s);  // calls in progress end meanwhile
  server_->StartAgain();
  ASSERT_TRUE(WaitForSent(kPages)) << Site({"status"}).out << AllLogs(g);
  const std::string all = Messages();
  int twice = 0;
  for (int i = 0; i < kPages; ++i) {
    const int n = Count(all, "* Nachricht an " + std::to_string(3000000 + i) + ":");
    EXPECT_GE(n, 1) << i;
    EXPECT_LE(n, 2) << i;
    twice += n - 1;
  }
  // Only a call whose result could not be written may have gone out again:
  // at most one a gateway.
  EXPECT_LE(twice, 2);
  EXPECT_EQ(Count(all, "7777777"), 0);
  EXPECT_EQ(Count(Site({"status", "--json"}).out, "\"job\""), kPages);
  // Each gateway said once that the database went away, not once a second.
  for (const auto& s : g) {
    EXPECT_EQ(Count(s->Log(), "connecting again in pauses growing to 30 s"), 1) << s->Log();
    EXPECT_EQ(Count(s->Log(), "is reachable again"), 1) << s->Log();
  }
}

TEST_F(GatewaySite, SendpageToEitherGatewayPagesThroughWhicheverModemIsFree) {
  if (!Have("sendpage")) GTEST_SKIP() << "sendpage (hylafax-client) is not installed";
  AddModem(1, {"--answer-delay-ms=2000"});
  AddModem(2, {"--answer-delay-ms=2000"});
  std::vector<std::unique_ptr<Serve>> g;
  for (std::size_t i = 0; i < 2; ++i) g.push_back(StartGateway(i));
  // Both to the first gateway: its one modem is busy with the first, the
  // other gateway's takes the second.
  for (const char* pager : {"1111111", "2222222"}) {
    const Ran r = RunProgram({"sendpage", "-h", "127.0.0.1:" + std::to_string(ports_[0]), "-p", pager, "1"},
                             dir_.path());
    EXPECT_EQ(r.code, 0) << r.err;
  }
  ASSERT_TRUE(modems_[0]->WaitForOutput("* Nachricht an") && modems_[1]->WaitForOutput("* Nachricht an"))
      << AllLogs(g);
  const Ran r = RunProgram({"sendpage", "-h", "127.0.0.1:" + std::to_string(ports_[1]), "-p", "3333333", "1"},
                           dir_.path());
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(WaitForSent(3)) << Site({"status"}).out << AllLogs(g);
  const std::string all = Messages();
  for (const char* pager : {"1111111", "2222222", "3333333"}) EXPECT_EQ(Count(all, std::string("an ") + pager), 1);
}

TEST_F(GatewaySite, AGatewayRoleWithTableRightsOnlyAfterTheFirstStart) {
  // The owner's first start makes the schema; then a role with the table
  // rights alone runs the gateway, and cannot make a queue of its own.
  ASSERT_EQ(Site({"status"}).code, 0);
  Admin(server_->Uri(db_), "GRANT SELECT, INSERT, UPDATE ON gateway_pages, gateway_schema TO piepomat_gw");
  const std::string owner_queue = queue_;
  queue_ = "postgresql:///" + db_ + "?host=" + server_->folder() + "&user=piepomat_gw";
  AddModem(1);
  auto s = StartGateway(0);
  const Ran submitted = Site({"submit", "1234567", "4711"});
  ASSERT_EQ(submitted.code, 0) << submitted.err;
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 1234567: 4711")) << s->Log();
  ASSERT_EQ(Site({"submit", "--at", "+3600", "7654321", "1"}).code, 0);
  EXPECT_EQ(Site({"cancel", "2"}).code, 0);
  EXPECT_TRUE(WaitForSent(1)) << s->Log();
  // The URI's password never reaches the log.
  queue_ = owner_queue + "&password=secret-of-the-test";
  const Ran open = Site({"status"});
  EXPECT_EQ(open.code, 0) << open.err;
  auto t = StartGateway(1);
  EXPECT_EQ(t->Log().find("secret-of-the-test"), std::string::npos) << t->Log();
  // Without CREATE on the database, no first start: a clear refusal.
  Admin(server_->Uri("postgres"), "CREATE DATABASE " + db_ + "_x OWNER piepomat TEMPLATE template0");
  queue_ = "postgresql:///" + db_ + "_x?host=" + server_->folder() + "&user=piepomat_gw";
  const Ran denied = Site({"status"});
  EXPECT_EQ(denied.code, 78) << denied.err;
  EXPECT_NE(denied.err.find("permission denied"), std::string::npos) << denied.err;
}

TEST_F(GatewaySite, ServeWaitsForADatabaseThatIsNotUpYet) {
  AddModem(1);
  server_->Stop();
  std::vector<std::string> o{"--queue", queue_, "--listen", "127.0.0.1:" + std::to_string(port_), "--modem", "COM1"};
  Serve s(exe_, dir_.path(), o);
  ASSERT_TRUE(s.WaitForLog("trying again in pauses growing to 30 s")) << s.Log();
  std::this_thread::sleep_for(1500ms);
  server_->StartAgain();
  ASSERT_TRUE(s.WaitForLog("serving ", 10s)) << s.Log();
  EXPECT_EQ(Count(s.Log(), "cannot reach"), 1) << s.Log();
  ASSERT_EQ(Site({"submit", "1234567", "4711"}).code, 0);
  EXPECT_TRUE(modems_[0]->WaitForOutput("* Nachricht an 1234567: 4711")) << s.Log();
  EXPECT_EQ(s.Terminate(), 0);
}

}  // namespace

/*
 * Exercises the front over real loopback sockets, with client and server sharing one thread. Rig
 * stands in for the daemon: its Pump does one poll and Handle round, and its Read and Send helpers
 * pump as they go, since the front makes no progress otherwise. Time is a plain variable that
 * tests move forward by hand, so limits of minutes are checked without waiting. A table of cases
 * covers network matching separately, without sockets.
 */
#include "gateway/front/snpp_front.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

// Accepts pagers made of digits only and counts submissions, so a test can tell whether a
// transaction really reached the intake.
class DigitsIntake : public snpp::Intake {
 public:
  Resolved ResolvePager(std::string_view given) override {
    for (char c : given) {
      if (c < '0' || c > '9') return {false, "", "unknown"};
    }
    return {true, std::string(given), ""};
  }
  std::string CheckPage(std::string_view, std::string_view) override { return ""; }
  Outcome Submit(const snpp::Transaction& t) override {
    ++sent;
    return {Outcome::kQueued, {static_cast<std::int64_t>(t.pages.size())}, ""};
  }
  int sent = 0;
};

// A front on an ephemeral loopback port, driven by the test instead of a
// daemon's loop.
struct Rig {
  explicit Rig(FrontLimits limits = {}, std::vector<Network> allowed = {})
      : front(intake, limits, std::move(allowed)) {
    // Port 0 lets the kernel pick a free port, so runs do not collide; Port reads the choice back.
    auto address = ParseListenAddress("127.0.0.1:0");
    EXPECT_FALSE(front.Listen(*address).has_value());
  }
  int Port() {
    std::vector<pollfd> fds;
    front.AddPollFds(fds);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Index 0 is the listener because AddPollFds puts listeners first; after CloseAll there would
    // be no such entry.
    getsockname(fds[0].fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  // One round of the daemon's loop, without waiting.
  void Pump() {
    std::vector<pollfd> fds;
    front.AddPollFds(fds);
    poll(fds.data(), fds.size(), 0);
    front.Handle(fds.data(), fds.size(), now);
  }
  // The kernel completes the connection from the listen backlog, so this blocking connect returns
  // before the front has accepted. The front takes the client in at the next Pump.
  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    clients.push_back(fd);
    return fd;
  }
  // What the client has been sent, pumping the front meanwhile; stops at
  // `until` or at the end of the connection, within a bounded number of rounds.
  std::string Read(int fd, const std::string& until, bool* closed = nullptr) {
    // An empty `until` means read to the end of the connection. Each silent round waits up to 1
    // ms, so 2000 rounds give up after roughly two seconds; `closed` is then left untouched, which
    // is how a test sees that the front never hung up.
    std::string got;
    for (int round = 0; round < 2000; ++round) {
      Pump();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          if (closed) *closed = true;
          return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
        if (!until.empty() && got.find(until) != std::string::npos) return got;
      }
    }
    return got;
  }
  void Send(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Must not block: only the Pump below drains the other end, so a blocking send into a full
      // socket buffer would wait forever on its own thread.
      const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      Pump();
    }
  }
  ~Rig() {
    for (int fd : clients) close(fd);
  }
  // Declared before front, which keeps a reference to it, so it is built first and destroyed last.
  DigitsIntake intake;
  SnppFront front;
  // Stays fixed until a test advances it, which allows exact comparison of deadlines.
  Clock::time_point now = Clock::now();
  std::vector<int> clients;
};

TEST(SnppFront, GreetsTakesAPageAndSaysGoodbye) {
  Rig rig;
  const int c = rig.Connect();
  EXPECT_EQ(rig.Read(c, "\r\n").substr(0, 4), "220 ");
  // All commands go out in one write, so the session has to work through several lines from one
  // received chunk.
  rig.Send(c, "PAGE 1234567\r\nMESS 4711\r\nSEND\r\nQUIT\r\n");
  bool closed = false;
  const std::string replies = rig.Read(c, "", &closed);
  EXPECT_NE(replies.find("250 Message Sent Successfully"), std::string::npos) << replies;
  EXPECT_NE(replies.find("221 "), std::string::npos) << replies;
  EXPECT_TRUE(closed);
  EXPECT_EQ(rig.intake.sent, 1);
  // Once the goodbye is sent, the same Handle call that closes the socket also drops the
  // connection from the list.
  EXPECT_EQ(rig.front.connections(), 0u);
}

TEST(SnppFront, AClientOutsideTheAllowedNetworksGets421AndIsClosed) {
  Rig rig(FrontLimits{}, {*ParseNetwork("192.0.2.0/24")});
  const int c = rig.Connect();
  bool closed = false;
  const std::string replies = rig.Read(c, "", &closed);
  EXPECT_EQ(replies.substr(0, 4), "421 ");
  EXPECT_TRUE(closed);
  EXPECT_EQ(rig.front.connections(), 0u);
}

TEST(SnppFront, OneConnectionTooManyGets421AtTheGreeting) {
  FrontLimits limits;
  limits.max_connections = 2;
  Rig rig(limits);
  const int a = rig.Connect();
  const int b = rig.Connect();
  // Reading both greetings makes sure the two places are taken before the third client arrives.
  EXPECT_EQ(rig.Read(a, "\r\n").substr(0, 4), "220 ");
  EXPECT_EQ(rig.Read(b, "\r\n").substr(0, 4), "220 ");
  const int c = rig.Connect();
  bool closed = false;
  EXPECT_EQ(rig.Read(c, "", &closed).substr(0, 4), "421 ");
  EXPECT_TRUE(closed);
  // Refusing the third client must leave those already connected working.
  rig.Send(a, "PAGE 1\r\n");
  EXPECT_EQ(rig.Read(a, "\r\n").substr(0, 4), "250 ");
}

TEST(SnppFront, AnIdleClientIsTimedOutAndANewOneIsServed) {
  FrontLimits limits;
  limits.idle = std::chrono::seconds(300);
  Rig rig(limits);
  const int idle = rig.Connect();
  rig.Read(idle, "\r\n");
  ASSERT_TRUE(rig.front.NextDeadline().has_value());
  EXPECT_EQ(*rig.front.NextDeadline(), rig.now + std::chrono::seconds(300));
  // Checks both sides of the limit: at 299 seconds the client stays, at exactly 300 it is timed
  // out.
  rig.now += std::chrono::seconds(299);
  rig.front.Expire(rig.now);
  EXPECT_EQ(rig.front.connections(), 1u);
  rig.now += std::chrono::seconds(1);
  rig.front.Expire(rig.now);
  bool closed = false;
  EXPECT_EQ(rig.Read(idle, "", &closed).substr(0, 4), "421 ");
  EXPECT_TRUE(closed);
  EXPECT_FALSE(rig.front.NextDeadline().has_value());
}

TEST(SnppFront, TimeInsideDataIsLimitedEvenWhileBytesArrive) {
  FrontLimits limits;
  limits.in_data = std::chrono::seconds(60);
  Rig rig(limits);
  const int c = rig.Connect();
  rig.Read(c, "\r\n");
  rig.Send(c, "DATA\r\n");
  rig.Read(c, "354");
  // Each line renews the idle limit, but the DATA limit counts from its start: 25 and 50 seconds
  // pass, and 75 exceeds 60. The idle limit of 300 seconds plays no part.
  for (int i = 0; i < 3; ++i) {
    rig.now += std::chrono::seconds(25);
    rig.Send(c, "1\r\n");
    rig.front.Expire(rig.now);
  }
  bool closed = false;
  EXPECT_NE(rig.Read(c, "", &closed).find("421 "), std::string::npos);
  EXPECT_TRUE(closed);
}

TEST(SnppFront, AHugeLineOrBinaryFromOneClientLeavesTheOthersServed) {
  Rig rig;
  const int hostile = rig.Connect();
  const int other = rig.Connect();
  rig.Read(hostile, "\r\n");
  rig.Read(other, "\r\n");
  // One line of 1048576 bytes takes at least 256 reads of 4096, so the other client's command has
  // to be served by a front that has been through all of them.
  std::string junk(1 << 20, '7');
  // Binary bytes, every one but the line end.
  for (std::size_t i = 0; i < junk.size(); i += 97) junk[i] = static_cast<char>(i % 256 == '\n' ? 0 : i % 256);
  junk += "\r\nPAGE 1\r\n";
  rig.Send(hostile, junk);
  rig.Send(other, "PAGE 2\r\n");
  EXPECT_EQ(rig.Read(other, "\r\n").substr(0, 4), "250 ");
  // The huge line must draw a 500 first, and the PAGE after it a 250, showing that the session
  // picks up again at the next line.
  const std::string replies = rig.Read(hostile, "250 ");
  EXPECT_EQ(replies.substr(0, 4), "500 ") << replies.substr(0, 200);
  EXPECT_NE(replies.find("250 "), std::string::npos) << replies.substr(0, 200);
}

TEST(SnppFront, CloseAllSays421ToEveryClientAndStopsListening) {
  Rig rig;
  const int c = rig.Connect();
  rig.Read(c, "\r\n");
  rig.Send(c, "PAGE 1\r\n");
  rig.Read(c, "250");
  rig.front.CloseAll();
  char buffer[256];
  // The farewell was sent inside CloseAll, so it can be received without another Pump.
  const ssize_t n = recv(c, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, 4), "421 ");
  EXPECT_EQ(rig.front.listeners(), 0u);
  // The page was entered but never followed by SEND, so nothing may reach the intake.
  EXPECT_EQ(rig.intake.sent, 0);
}

struct NetworkCase {
  const char* network;
  const char* peer;
  bool contains;
};

class NetworkTable : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkTable, MatchesThePeer) {
  auto network = ParseNetwork(GetParam().network);
  ASSERT_TRUE(network.has_value());
  sockaddr_storage peer{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
  // The notation that parses picks the peer's family, so one table can mix IPv4 and IPv6 rows.
  if (inet_pton(AF_INET, GetParam().peer, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else {
    ASSERT_EQ(inet_pton(AF_INET6, GetParam().peer, &v6->sin6_addr), 1);
    v6->sin6_family = AF_INET6;
  }
  EXPECT_EQ(Contains(*network, peer), GetParam().contains);
}

// Covers a prefix ending inside a byte (/25), the empty prefix (/0), bare addresses that count as
// /32, and an IPv4 peer in mapped form. The last row is false although both sides are loopback,
// because the families differ.
INSTANTIATE_TEST_SUITE_P(Cidr, NetworkTable,
                         ::testing::Values(NetworkCase{"192.0.2.0/24", "192.0.2.77", true},
                                           NetworkCase{"192.0.2.0/24", "192.0.3.1", false},
                                           NetworkCase{"192.0.2.128/25", "192.0.2.127", false},
                                           NetworkCase{"10.0.0.0/8", "10.255.1.2", true},
                                           NetworkCase{"0.0.0.0/0", "203.0.113.9", true},
                                           NetworkCase{"198.51.100.7", "198.51.100.7", true},
                                           NetworkCase{"198.51.100.7", "198.51.100.8", false},
                                           NetworkCase{"127.0.0.0/8", "::ffff:127.0.0.1", true},
                                           NetworkCase{"2001:db8::/32", "2001:db8:1::5", true},
                                           NetworkCase{"2001:db8::/32", "2001:db9::5", false},
                                           NetworkCase{"::1/128", "127.0.0.1", false}));

TEST(SnppFront, RefusesMalformedNetworksAndAddresses) {
  // Prefixes one above the family's width, an empty or non-numeric prefix, a three-part address
  // and a host name must all be refused.
  for (const char* bad : {"", "192.0.2.0/33", "192.0.2.0/", "192.0.2/24", "host.example/24", "::1/129", "1.2.3.4/x"}) {
    EXPECT_FALSE(ParseNetwork(bad).has_value()) << bad;
  }
  // "::1:444" is refused because the text before its last colon still contains a colon, which
  // calls for brackets; 65536 is one above the highest port.
  for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "localhost:444", "[::1]444", "::1:444"}) {
    EXPECT_FALSE(ParseListenAddress(bad).has_value()) << bad;
  }
  EXPECT_TRUE(ParseListenAddress("0.0.0.0:444").has_value());
  EXPECT_TRUE(ParseListenAddress("[::]:444").has_value());
}

}  // namespace
}  // namespace gateway

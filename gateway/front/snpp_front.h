// The gateway's SNPP front: the listening sockets, the client connections
// and their time limits, around one snpp::Session per connection.  It owns
// no loop: the daemon asks it for the descriptors to poll and the next
// moment it must be woken, and hands it what poll reported, so the front
// never blocks on a client and a slow, silent or hostile client costs the
// others nothing.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/snpp/session.h"

namespace gateway {

using Clock = std::chrono::steady_clock;

// A client network: --allow 192.0.2.0/24, --allow 2001:db8::/32.
struct Network {
  int family = AF_INET;
  std::uint8_t address[16] = {};
  int prefix = 32;
};
std::optional<Network> ParseNetwork(std::string_view text);
bool Contains(const Network& network, const sockaddr_storage& peer);
// Loopback only: what the front allows when no network is named.
std::vector<Network> LoopbackNetworks();

// --listen ADDR:PORT, [V6ADDR]:PORT; ADDR may be a numeric address only.
struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

struct FrontLimits {
  snpp::Limits session;
  std::size_t max_connections = 100;
  std::chrono::seconds idle{300};       // no byte from the client
  std::chrono::seconds in_data{120};    // from DATA to its end
  std::size_t max_unsent = 64 * 1024;   // replies a client does not read
};

class SnppFront {
 public:
  SnppFront(snpp::Intake& intake, FrontLimits limits, std::vector<Network> allowed);
  ~SnppFront();
  SnppFront(const SnppFront&) = delete;
  SnppFront& operator=(const SnppFront&) = delete;

  // Binds and listens; the reason in words when it cannot.
  std::optional<std::string> Listen(const ListenAddress& address);
  // A listening socket handed over by the service manager.
  void Adopt(int fd);

  // The descriptors to poll, listeners first; Handle takes poll's answer
  // for the same array.
  void AddPollFds(std::vector<pollfd>& fds) const;
  void Handle(const pollfd* fds, std::size_t count, Clock::time_point now);
  // The earliest time limit of a connection, if any.
  std::optional<Clock::time_point> NextDeadline() const;
  // Closes every time-limited connection whose time is up.
  void Expire(Clock::time_point now);

  // Ends every session (a transaction not yet sent is dropped: its client
  // was told nothing) and stops listening.
  void CloseAll();

  std::size_t connections() const { return connections_.size(); }
  std::size_t listeners() const { return listeners_.size(); }

 private:
  struct Connection;
  void Accept(int listener, Clock::time_point now);
  void Read(Connection& c, Clock::time_point now);
  void Flush(Connection& c);

  snpp::Intake& intake_;
  FrontLimits limits_;
  std::vector<Network> allowed_;
  std::vector<int> listeners_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace gateway

/*
 * Parses client networks and listen addresses, then serves many SNPP clients from the caller's
 * poll loop without blocking on one of them. The caller collects descriptors with AddPollFds,
 * polls, and passes the same array to Handle, which feeds received bytes to each client's session
 * and sends the replies. Text the socket will not take yet waits in the connection's unsent buffer
 * until POLLOUT. The finished and dead flags lead a connection to its end: Read and Flush only
 * mark it, and Handle and Expire take marked ones off the list.
 */
#include "gateway/front/snpp_front.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace gateway {

namespace {

constexpr std::size_t kReadChunk = 4096;

// The whole string has to be consumed, so "24x" fails, as do empty and overflowing input; max
// itself is accepted.
std::optional<int> Number(std::string_view s, int max) {
  int value = -1;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (err != std::errc() || end != s.data() + s.size() || value < 0 || value > max) return std::nullopt;
  return value;
}

// The peer's address as the networks are written: an IPv4 client on an
// IPv6 socket arrives mapped (::ffff:a.b.c.d) and is matched as IPv4.
void PeerBytes(const sockaddr_storage& peer, int& family, std::uint8_t (&bytes)[16]) {
  std::memset(bytes, 0, sizeof bytes);
  if (peer.ss_family == AF_INET) {
    family = AF_INET;
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
    return;
  }
  family = AF_INET6;
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    family = AF_INET;
    std::memcpy(bytes, a6.s6_addr + 12, 4);
    return;
  }
  std::memcpy(bytes, a6.s6_addr, 16);
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::optional<Network> ParseNetwork(std::string_view text) {
  Network n;
  const std::size_t slash = text.find('/');
  const std::string address(text.substr(0, slash));
  if (inet_pton(AF_INET, address.c_str(), n.address) == 1) {
    n.family = AF_INET;
    n.prefix = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), n.address) == 1) {
    n.family = AF_INET6;
    n.prefix = 128;
  } else {
    return std::nullopt;
  }
  if (slash != std::string_view::npos) {
    // The bound is the full width set above for the family, so /32 passes for IPv4 and /33 is
    // refused. Address bits beyond the prefix are kept, because Contains masks both sides.
    auto prefix = Number(text.substr(slash + 1), n.prefix);
    if (!prefix || text.size() == slash + 1) return std::nullopt;
    n.prefix = *prefix;
  }
  return n;
}

bool Contains(const Network& network, const sockaddr_storage& peer) {
  int family = 0;
  std::uint8_t bytes[16];
  PeerBytes(peer, family, bytes);
  if (family != network.family) return false;
  int bits = network.prefix;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((bytes[i] & mask) != (network.address[i] & mask)) return false;
  }
  return true;
}

std::vector<Network> LoopbackNetworks() { return {*ParseNetwork("127.0.0.0/8"), *ParseNetwork("::1/128")}; }

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress out;
  out.text = std::string(text);
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The length is tested before the character after the bracket is read, so "[::1]" is refused
    // here, as is "[::1]444".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    // An IPv6 address takes brackets, or its last group would be the port.
    if (host.find(':') != std::string::npos) return std::nullopt;
  }
  auto port = Number(port_text, 65535);
  if (!port || port_text.empty()) return std::nullopt;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.address);
  // Both pointers view the same storage, and the form that parses decides family and length for
  // bind. inet_pton takes numeric addresses only, so no name lookup can stall here. Port 0 is
  // accepted and leaves the choice to the kernel.
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(*port));
    out.length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(*port));
    out.length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  return out;
}

// Owns its socket from construction on, so destroying the object is what closes the client.
struct SnppFront::Connection {
  Connection(int socket, snpp::Intake& intake, const snpp::Limits& limits) : fd(socket), session(intake, limits) {}
  ~Connection() {
    if (fd >= 0) close(fd);
  }
  int fd;
  snpp::Session session;
  std::string unsent;
  Clock::time_point last_heard;
  // Set when a read takes the session into DATA and empty outside it. Further bytes do not move
  // it, so trickling input cannot stretch the limit.
  std::optional<Clock::time_point> data_since;
  bool finished = false;  // said its last word; closed once that is sent
  bool dead = false;      // to be removed now
};

SnppFront::SnppFront(snpp::Intake& intake, FrontLimits limits, std::vector<Network> allowed)
    : intake_(intake), limits_(limits), allowed_(allowed.empty() ? LoopbackNetworks() : std::move(allowed)) {}

SnppFront::~SnppFront() {
  connections_.clear();
  for (int fd : listeners_) close(fd);
}

std::optional<std::string> SnppFront::Listen(const ListenAddress& address) {
  const int fd = socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 || listen(fd, 128) != 0) {
    // Taken before close, which may overwrite errno.
    std::string reason = std::strerror(errno);
    close(fd);
    return reason;
  }
  listeners_.push_back(fd);
  return std::nullopt;
}

// Takes ownership of fd. It has to be non-blocking because Accept calls accept4 until it fails; on
// a blocking socket the call after the last waiting client would stall the whole loop.
void SnppFront::Adopt(int fd) {
  SetNonBlocking(fd);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  listeners_.push_back(fd);
}

void SnppFront::AddPollFds(std::vector<pollfd>& fds) const {
  for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
  for (const auto& c : connections_) {
    // A finished client is not polled for input, as bytes left unread would wake poll again and
    // again. POLLHUP and POLLERR are reported even when not requested, so a lost peer is still
    // noticed.
    short events = c->finished ? 0 : POLLIN;
    if (!c->unsent.empty()) events |= POLLOUT;
    fds.push_back({c->fd, events, 0});
  }
}

// Walks the array in the order AddPollFds wrote it. Comparing descriptors skips entries that no
// longer line up, for instance after Expire removed a connection since the poll; such a client
// waits for the next round.
void SnppFront::Handle(const pollfd* fds, std::size_t count, Clock::time_point now) {
  std::size_t at = 0;
  std::vector<int> ready_listeners;
  for (int fd : listeners_) {
    if (at < count && fds[at].fd == fd && (fds[at].revents & POLLIN)) ready_listeners.push_back(fd);
    ++at;
  }
  for (auto& c : connections_) {
    if (at >= count) break;
    const pollfd& p = fds[at++];
    if (p.fd != c->fd) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) Read(*c, now);
    if (!c->dead && !c->unsent.empty() && (p.revents & POLLOUT)) Flush(*c);
  }
  // New clients have no entry in fds, so they join the list only after the loop that pairs the
  // two.
  for (int fd : ready_listeners) Accept(fd, now);
  connections_.remove_if([](const auto& c) { return c->dead; });
}

void SnppFront::Accept(int listener, Clock::time_point now) {
  // Take what is waiting, but not without end: one poll round serves the
  // clients already connected too.
  for (int round = 0; round < 64; ++round) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>(fd, intake_, limits_.session);
    c->last_heard = now;
    const bool allowed =
        std::any_of(allowed_.begin(), allowed_.end(), [&](const Network& n) { return Contains(n, peer); });
    if (!allowed) {
      c->unsent = "421 Access denied: this gateway does not serve your network\r\n";
      c->finished = true;
    } else if (connections_.size() >= limits_.max_connections) {
      c->unsent = "421 Gateway Service Unavailable: too many connections, try again later\r\n";
      c->finished = true;
    } else {
      c->unsent = c->session.Greeting();
    }
    // Sends at once instead of waiting for POLLOUT. A refused client whose line went out whole is
    // now dead, so it is never listed and closes as c goes out of scope; one still owed bytes is
    // listed and counts towards max_connections.
    Flush(*c);
    if (!c->dead) connections_.push_back(std::move(c));
  }
}

// Does a single recv of at most 4096 bytes per round. What remains stays in the kernel, poll
// reports it again, and the other clients get their turn in between.
void SnppFront::Read(Connection& c, Clock::time_point now) {
  char buffer[kReadChunk];
  const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    // The client went away: what it sent was handled line by line, and a
    // transaction it never SENT was never accepted.
    c.dead = true;
    return;
  }
  if (n < 0) return;
  // Late input is discarded and last_heard stays put, so a client cannot postpone its removal by
  // sending more.
  if (c.finished) return;
  c.last_heard = now;
  const bool was_in_data = c.session.in_data();
  c.unsent += c.session.Receive(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!was_in_data && c.session.in_data()) c.data_since = now;
  if (!c.session.in_data()) c.data_since.reset();
  if (c.session.closed()) c.finished = true;
  if (c.unsent.size() > limits_.max_unsent) {
    // It sends and never reads: nothing it is owed can reach it.
    c.dead = true;
    return;
  }
  Flush(c);
}

// Sends until the buffer is empty or the kernel takes no more, erasing just the part that went
// out. MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
// which would by default end the process.
void SnppFront::Flush(Connection& c) {
  while (!c.unsent.empty()) {
    const ssize_t n = send(c.fd, c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      c.dead = true;
      return;
    }
    c.unsent.erase(0, static_cast<std::size_t>(n));
  }
  // Reached only with everything handed to the kernel, so closing waits for the last reply.
  if (c.finished) c.dead = true;
}

std::optional<Clock::time_point> SnppFront::NextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& c : connections_) {
    // With the default limits, DATA begun at second 0 and a last byte at second 100 give min(120,
    // 400), so the deadline is 120.
    Clock::time_point due = c->data_since ? std::min(*c->data_since + limits_.in_data, c->last_heard + limits_.idle)
                                          : c->last_heard + limits_.idle;
    if (!next || due < *next) next = due;
  }
  return next;
}

// The comparisons include equality, so waking exactly at NextDeadline's moment is enough. The
// first expiry queues the session's timeout text behind earlier replies and marks the connection
// finished; if that text cannot all be sent, a later call drops the connection.
void SnppFront::Expire(Clock::time_point now) {
  for (auto& c : connections_) {
    const bool idle = now >= c->last_heard + limits_.idle;
    const bool data = c->data_since && now >= *c->data_since + limits_.in_data;
    if (!idle && !data) continue;
    if (c->finished) {
      c->dead = true;  // its last words never left: it does not read
      continue;
    }
    c->unsent += c->session.TimeOut();
    c->finished = true;
    Flush(*c);
  }
  connections_.remove_if([](const auto& c) { return c->dead; });
}

void SnppFront::CloseAll() {
  for (auto& c : connections_) {
    if (!c->finished) {
      c->unsent += "421 Gateway shutting down, Goodbye\r\n";
      // A single attempt, since the socket is closed right after and no later poll could send the
      // rest.
      send(c->fd, c->unsent.data(), c->unsent.size(), MSG_NOSIGNAL);
    }
  }
  connections_.clear();
  for (int fd : listeners_) close(fd);
  // Emptied so that the destructor does not close the same descriptors again.
  listeners_.clear();
}

}  // namespace gateway

// The SNPP session takes whatever a client on the network sends.  Fed
// arbitrary bytes in arbitrary pieces it must answer every complete line
// with well-formed replies, queue only pages a numeric pager can take,
// keep to its limits and stay silent once closed.
//
// Input: the first byte sets the size of the pieces the rest arrives in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/snpp/session.h"

namespace {


using gateway::snpp::Limits;
using gateway::snpp::Session;
using gateway::snpp::Transaction;

// The precision argument bounds the print because a string_view need not end in NUL; abort makes
// the fuzzer record the input as a crash.
[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "snpp_session_fuzz: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Empty text is not a number here, so the checks in Submit also catch an empty pager number or
// message.
bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

const Limits kLimits{.max_line = 64, .max_pagers = 3, .max_message = 20, .max_bad_commands = 8};

class FakeIntake final : public gateway::snpp::Intake {
 public:
  Resolved ResolvePager(std::string_view given) override {
    if (given == "Name") return {true, "555", ""};
    if (Digits(given)) return {true, std::string(given), ""};
    return {false, "", "unknown"};
  }
  // The sum ties the number to the message: a 20-digit message leaves room for 4 digits, so a
  // 5-digit pager (25) is refused. Submit tests the same sum again, which catches a session that
  // queues a page despite this refusal.
  std::string CheckPage(std::string_view number, std::string_view message) override {
    return number.size() + message.size() > 24 ? "too long" : "";
  }
  Outcome Submit(const Transaction& t) override {
    if (t.pages.empty() || t.pages.size() > kLimits.max_pagers) Fail("pager count", t.message);
    if (!Digits(t.message) || t.message.size() > kLimits.max_message) Fail("message", t.message);
    for (const auto& page : t.pages) {
      if (!Digits(page.number)) Fail("pager", page.number);
      if (page.number.size() + t.message.size() > 24) Fail("dial line", page.number);
    }
    // One fixed message takes the failure outcome, so input can reach the session's handling of a
    // refused submission.
    if (t.message == "13") return {Outcome::kUnavailable, {}, "away"};
    return {Outcome::kQueued, {1}, ""};
  }
};

// Takes any number of replies in one string; an empty string passes, as when a piece completes no
// line.
void CheckReplies(std::string_view replies) {
  while (!replies.empty()) {
    std::size_t end = replies.find("\r\n");
    if (end == std::string_view::npos) Fail("reply without CR LF", replies);
    std::string_view line = replies.substr(0, end);
    // The length test comes first because it guards the access to line[3]; "250 " is the shortest
    // form accepted.
    if (line.size() < 4 || !Digits(line.substr(0, 3)) || line[3] != ' ') Fail("malformed reply", line);
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7F) Fail("unprintable byte in a reply", line);
    }
    replies.remove_prefix(end + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Pieces are 1 to 16 bytes: a first byte of 16 gives 1, 31 gives 16.
  const std::size_t piece = 1 + data[0] % 16;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  FakeIntake intake;
  Session session(intake, kLimits);
  CheckReplies(session.Greeting());
  while (!input.empty()) {
    // Read before Receive, since the call that closes the session may still deliver a last reply.
    const bool was_closed = session.closed();
    std::string replies = session.Receive(input.substr(0, piece));
    if (was_closed && !replies.empty()) Fail("reply after the end", replies);
    CheckReplies(replies);
    // substr shortens the last piece by itself, but remove_prefix beyond the end is undefined,
    // hence the min.
    input.remove_prefix(std::min(piece, input.size()));
  }
  CheckReplies(session.TimeOut());
  if (!session.closed()) Fail("open after a time-out", "");
  return 0;
}

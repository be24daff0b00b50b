#include "host/host_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>

namespace platform {
namespace {

// Standard input as keys ends where no key can come any more: at the end of
// a pipe, and on a descriptor that is not open at all (a program started
// with `<&-`), which poll reports as invalid rather than readable.
TEST(StreamKeysTest, EndsAtTheEndOfThePipeAndOnAClosedDescriptor) {
  struct Case {
    const char* name;
    std::string bytes;  // written before the end
    bool closed;        // the descriptor itself is closed
  };
  const Case cases[] = {
      {"pipe with keys", "X\r", false},
      {"empty pipe", "", false},
      {"closed descriptor", "", true},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (!c.bytes.empty()) {
      ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    }
    close(fds[1]);
    if (c.closed) close(fds[0]);
    StreamKeys keys(fds[0]);
    std::deque<std::uint8_t> queue;
    for (int i = 0; i < 8 && !keys.Ended(); ++i) keys.Pump(queue);
    EXPECT_TRUE(keys.Ended()) << c.name;
    EXPECT_EQ(keys.Fd(), -1) << c.name;  // no longer polled: nothing to spin on
    EXPECT_EQ(std::string(queue.begin(), queue.end()), c.bytes) << c.name;
    if (!c.closed) close(fds[0]);
  }
}

}  // namespace
}  // namespace platform

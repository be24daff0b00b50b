// What status shows, for a person and for a program.
#include "gateway/daemon/status.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace gateway::daemon {
namespace {

// Three pages that differ where the output branches: one waiting after a busy call, one sent, one
// never dialled. The level is not set, so the 1 expected in the JSON is the default of Page.
std::vector<Page> Pages() {
  const Instant t = Instant(std::chrono::seconds(1'799'031'600));  // 2027-01-04 03:00:00 UTC
  Page waiting;
  waiting.job = 7;
  waiting.pager = "1234567";
  waiting.message = "4711";
  waiting.state = PageState::kWaiting;
  waiting.dials = 1;
  waiting.result = "BUSY";
  waiting.next_try = t + std::chrono::minutes(3);
  waiting.modem = "COM1";
  waiting.submitted = t;
  waiting.origin = "anna";
  // The copy keeps the waiting page's next_try, so the dash and the null expected for it show that
  // the state decides, not whether a time is set.
  Page sent = waiting;
  sent.job = 12;
  sent.state = PageState::kSent;
  sent.result = "OK";
  sent.dials = 2;
  sent.modem = "/dev/ttyUSB0";
  sent.message = "123456789012345678901";  // wider than its column
  // Result, modem and dials stay at their defaults to reach the dash, null and 0 outputs.
  Page queued;
  queued.job = 13;
  queued.pager = "7654321";
  queued.message = "1";
  queued.next_try = t;
  queued.submitted = t;
  // The quote inside the origin must come out escaped in the JSON.
  queued.origin = "snpp:x\"y";
  return {waiting, sent, queued};
}

TEST(Status, TableForAPerson) {
  // The table prints local time, so the zone is fixed to keep the expected text the same on every
  // host. tzset makes the change take effect, as localtime_r need not read TZ again by itself.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(StatusTable(Pages()),
            "JOB     PAGER          MESSAGE           STATE      DIALS  RESULT         NEXT TRY             MODEM\n"
            "7       1234567        4711              waiting    1      BUSY           2027-01-04 03:03:00  COM1\n"
            "12      1234567        1234567890123456~ sent       2      OK             -                    "
            "/dev/ttyUSB0\n"
            "13      7654321        1                 queued     0      -              2027-01-04 03:00:00  -\n");
}

// No zone is set here because the JSON times are converted as UTC.
TEST(Status, OneJsonObjectALine) {
  EXPECT_EQ(StatusJson(Pages()),
            "{\"job\":7,\"pager\":\"1234567\",\"message\":\"4711\",\"state\":\"waiting\",\"dials\":1,"
            "\"result\":\"BUSY\",\"next_try\":\"2027-01-04T03:03:00Z\",\"modem\":\"COM1\",\"level\":1,"
            "\"submitted\":\"2027-01-04T03:00:00Z\",\"origin\":\"anna\",\"cancel_requested\":false}\n"
            "{\"job\":12,\"pager\":\"1234567\",\"message\":\"123456789012345678901\",\"state\":\"sent\","
            "\"dials\":2,\"result\":\"OK\",\"next_try\":null,\"modem\":\"/dev/ttyUSB0\",\"level\":1,"
            "\"submitted\":\"2027-01-04T03:00:00Z\",\"origin\":\"anna\",\"cancel_requested\":false}\n"
            "{\"job\":13,\"pager\":\"7654321\",\"message\":\"1\",\"state\":\"queued\",\"dials\":0,"
            "\"result\":null,\"next_try\":\"2027-01-04T03:00:00Z\",\"modem\":null,\"level\":1,"
            "\"submitted\":\"2027-01-04T03:00:00Z\",\"origin\":\"snpp:x\\\"y\",\"cancel_requested\":false}\n");
  Page odd;
  odd.origin = std::string("a\x01\xc3\xa4\x81");  // a control code, UTF-8 ä, a stray byte
  EXPECT_NE(JsonLine(odd).find("\"origin\":\"a\\u0001\xc3\xa4\\u0081\""), std::string::npos) << JsonLine(odd);
}

}  // namespace
}  // namespace gateway::daemon

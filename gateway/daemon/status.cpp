/*
 * Renders queue pages as text, either a fixed-width table or one JSON object per line. Both forms
 * walk the pages in the order given and change nothing. They share one test of whether a page is
 * still to be dialled, so a next try shows up in both or in neither. The table gives times in the
 * host's zone, the JSON in UTC.
 */
#include "gateway/daemon/status.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "machine/cp437.h"

namespace gateway::daemon {

namespace {

std::string LocalTime(Instant t) {
  const time_t s = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  struct tm tm {};
  localtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t at = 0; at < s.size();) {
    const char c = s[at];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      // UTF-8 passes as it is; a byte that is no UTF-8 is shown as the
      // character of its code, never passed on raw into a parser.
      std::size_t next = at;
      // Decoding starts from a copy of the position, so when it fails the loop still stands on the
      // stray byte and consumes just that one.
      if (platform::DecodeUtf8(s, next)) {
        out.append(s.substr(at, next - at));
        at = next;
        continue;
      }
    }
    ++at;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool StillToDial(const Page& p) { return p.state == PageState::kQueued || p.state == PageState::kWaiting; }

// A cell cut to its column; the message column is the only wide one.
std::string Cell(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  // A text of 21 digits in a 17-wide column keeps its first 16 and ends in ~, so a cut is visible;
  // one that fits exactly stays unmarked.
  if (s.size() > width) out.back() = '~';
  out.resize(width, ' ');
  return out;
}

}  // namespace

std::string IsoTime(Instant t) {
  const time_t s = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  struct tm tm {};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string StatusTable(const std::vector<Page>& pages) {
  std::string out =
      "JOB     PAGER          MESSAGE           STATE      DIALS  RESULT         NEXT TRY             MODEM\n";
  for (const Page& p : pages) {
    std::string state{StateName(p.state)};
    // The star marks a call still running although its cancellation was requested; at nine
    // characters it fits the ten-wide column.
    if (p.cancel_requested && p.state == PageState::kDialling) state = "dialling*";
    // The modem comes last and goes in unpadded and uncut, so a long device path shows whole
    // without shifting other columns.
    std::string row = Cell(std::to_string(p.job), 7) + " " + Cell(p.pager, 14) + " " + Cell(p.message, 17) +
                      " " + Cell(state, 10) + " " + Cell(std::to_string(p.dials), 6) + " " +
                      Cell(p.result.empty() ? "-" : p.result, 14) + " " +
                      Cell(StillToDial(p) ? LocalTime(p.next_try) : "-", 20) + " " +
                      (p.modem.empty() ? "-" : p.modem);
    out += row + "\n";
  }
  return out;
}

std::string JsonLine(const Page& p) {
  std::string out = "{\"job\":" + std::to_string(p.job);
  out += ",\"pager\":" + JsonString(p.pager);
  out += ",\"message\":" + JsonString(p.message);
  out += ",\"state\":" + JsonString(StateName(p.state));
  out += ",\"dials\":" + std::to_string(p.dials);
  // An empty result or modem becomes null, not "", where the table prints a dash.
  out += ",\"result\":" + (p.result.empty() ? std::string("null") : JsonString(p.result));
  out += ",\"next_try\":" + (StillToDial(p) ? JsonString(IsoTime(p.next_try)) : std::string("null"));
  out += ",\"modem\":" + (p.modem.empty() ? std::string("null") : JsonString(p.modem));
  out += ",\"level\":" + std::to_string(p.level);
  out += ",\"submitted\":" + JsonString(IsoTime(p.submitted));
  out += ",\"origin\":" + JsonString(p.origin);
  out += ",\"cancel_requested\":" + std::string(p.cancel_requested ? "true" : "false");
  return out + "}";
}

std::string StatusJson(const std::vector<Page>& pages) {
  std::string out;
  for (const Page& p : pages) out += JsonLine(p) + "\n";
  return out;
}

}  // namespace gateway::daemon

// The programs end every line of their files with CR LF (the log, the
// settings, the printed phone book); the tests split such text so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tests {

struct CrLfLines {
  std::vector<std::string> lines;  // each without its CR LF
  std::string rest;                // after the last CR LF: a line never ended
};

// A lone CR or LF is part of a line, not its end.
inline CrLfLines SplitCrLf(std::string_view text) {
  CrLfLines out;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) break;
    out.lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  out.rest = std::string(text.substr(at));
  return out;
}

}  // namespace tests

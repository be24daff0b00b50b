// The command line of the benchmarks that are plain programs: --help (or
// -h) prints the usage and ends with 0 before anything is measured; an
// argument the program does not know is named on standard error with the
// usage, and it ends with 2.  Nothing starts a run of minutes by mistake.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace bench {

// take(arg) returns whether the program knows the argument (and took its
// value); for a program without options, pass nothing.
inline void ReadArguments(int argc, char** argv, const char* usage,
                          const std::function<bool(const char*)>& take = {}) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (!take || !take(argv[i])) {
      std::fprintf(stderr, "%s: unknown argument '%s'\n%s", argv[0], argv[i], usage);
      std::exit(2);
    }
  }
}

}  // namespace bench

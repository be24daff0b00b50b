// Whether a run met a goal.  Every figure that has a goal prints the goal
// beside it and then "met" or "missed", so a reader sees at once, and a
// script finds with grep, which goal a run did not meet.  The benchmarks
// never fail on a slow machine: a missed goal is a figure, not an error.
#pragma once

namespace bench {

inline const char* Verdict(bool met) { return met ? "met" : "missed"; }

}  // namespace bench

// The gateway's time: a moment on the system clock in milliseconds.  The
// queue and the scheduler never read the clock themselves; every call is
// handed the moment it acts at, so tests run them on virtual time.
#pragma once

#include <chrono>
#include <cstdint>

namespace gateway {

using Milliseconds = std::chrono::milliseconds;
using Seconds = std::chrono::seconds;
using Instant = std::chrono::sys_time<Milliseconds>;

// The form a moment is stored in: milliseconds since 1970-01-01 UTC.
inline std::int64_t ToStored(Instant t) { return t.time_since_epoch().count(); }
inline Instant FromStored(std::int64_t ms) { return Instant(Milliseconds(ms)); }

}  // namespace gateway

// What `status` shows: the queue as a table a person reads, or one JSON
// object a line for a program.
#pragma once

#include <string>
#include <vector>

#include "gateway/queue/queue.h"

namespace gateway::daemon {

// A moment as ISO 8601 in UTC with seconds: 2027-01-04T02:30:00Z.
std::string IsoTime(Instant t);

// The table: a heading, then one row a page.  The next try is shown for
// pages still to be dialled, in local time.
std::string StatusTable(const std::vector<Page>& pages);

// One object a line: job, pager, message, state, dials, result, next_try
// (ISO 8601, null once the page is final), modem, level, submitted, origin.
std::string StatusJson(const std::vector<Page>& pages);
std::string JsonLine(const Page& page);

}  // namespace gateway::daemon

// The queue held in memory, for the tests of what sits above the queue:
// the same answers as the durable back ends, nothing survives the object.
#pragma once

#include <map>
#include <set>

#include "gateway/queue/queue.h"

namespace gateway {

class MemoryQueue final : public Queue {
 public:
  JobId Submit(const PageRequest& request) override;
  std::optional<Claimed> ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                   Instant lease_end) override;
  bool Renew(Lease& lease, Instant new_end) override;
  RecordOutcome RecordResult(const Lease& lease, Instant now, const DialRecord& record) override;
  CancelOutcome Cancel(JobId job, Instant now) override;
  std::optional<Page> Find(JobId job) override;
  std::vector<Page> List() override;
  int Recover(Instant now, const schedule::Settings& settings) override;
  std::vector<Page> Unannounced(std::size_t limit) override;
  void MarkAnnounced(const std::vector<JobId>& jobs) override;

 private:
  std::map<JobId, Page> pages_;
  std::set<JobId> announced_;
  JobId last_job_ = 0;
};

}  // namespace gateway

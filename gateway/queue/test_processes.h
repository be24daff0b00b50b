// Several processes on one queue, for the tests: children forked with a
// connection of their own, the job numbers they claimed sent back through
// a pipe, every wait bounded.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gateway/queue/queue.h"

namespace gateway::testing {

// A child process running body; its exit code is body's result, 3 for a
// QueueError (reported on standard error), and it never returns into the
// test's own code.
inline pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int code = 0;
  try {
    code = body();
  } catch (const QueueError& e) {
    std::fprintf(stderr, "child %d: %s\n", static_cast<int>(getpid()), e.what());
    code = 3;
  }
  _exit(code);
}

inline void WriteJob(int fd, JobId job) {
  // Eight bytes, below PIPE_BUF: the children's writes never interleave.
  if (write(fd, &job, sizeof job) != sizeof job) _exit(4);
}

// Reads job numbers from fd until every writer has closed it, at most
// until the deadline.  stop_after: returns once this many have come.
inline std::vector<JobId> ReadJobs(int fd, std::chrono::steady_clock::time_point deadline,
                            std::size_t stop_after = SIZE_MAX) {
  std::vector<JobId> jobs;
  std::string buffer;
  while (jobs.size() < stop_after) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the children did not finish in time";
      break;
    }
    pollfd p{.fd = fd, .events = POLLIN};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    while (buffer.size() >= sizeof(JobId)) {
      JobId job;
      std::memcpy(&job, buffer.data(), sizeof job);
      jobs.push_back(job);
      buffer.erase(0, sizeof job);
    }
  }
  return jobs;
}

// The exit code of each child, killing those still running at the deadline.
inline std::map<pid_t, int> Reap(const std::vector<pid_t>& children, std::chrono::steady_clock::time_point deadline) {
  std::map<pid_t, int> codes;
  while (codes.size() < children.size()) {
    for (pid_t pid : children) {
      if (codes.count(pid) != 0) continue;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        codes[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      for (pid_t pid : children) {
        if (codes.count(pid) != 0) continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        codes[pid] = -1;
      }
      ADD_FAILURE() << "a child did not end in time";
      break;
    }
    usleep(2000);
  }
  return codes;
}

}  // namespace gateway::testing

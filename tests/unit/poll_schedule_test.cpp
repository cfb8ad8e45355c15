// The job wait's poll schedule as arithmetic: for jobs from 100 ms to ten
// minutes, at 0 and 20 ms latency, when each is seen done, how far apart
// the polls go, and how many there are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "OracleVMOperations.h"

using OracleVMSDKWrapper::COracleVMOperations;

namespace {

struct Wait {
  uint64_t seenMs = 0;  // when the poll that found the job over answered
  size_t polls = 0;
  uint64_t closestMs = UINT64_MAX;  // between two polls sent
  uint64_t furthestMs = 0;
};

// A job that ends jobMs after the write's answer, polled over a link of
// latencyMs: the manager reads the job halfway through each poll.
Wait WaitFor(uint64_t jobMs, uint64_t latencyMs, uint32_t intervalMs, bool adaptive) {
  Wait wait;
  uint64_t sent = 0;
  uint64_t answered = 0;
  while (true) {
    const uint64_t next = COracleVMOperations::NextPollAtMs(sent, answered, intervalMs, adaptive);
    if (wait.polls > 0) {
      wait.closestMs = std::min(wait.closestMs, next - sent);
      wait.furthestMs = std::max(wait.furthestMs, next - sent);
    }
    sent = std::max<uint64_t>(next, 1);
    answered = sent + latencyMs;
    ++wait.polls;
    if (sent + latencyMs / 2 >= jobMs) {
      wait.seenMs = answered;
      return wait;
    }
  }
}

// Job lengths from 100 ms to ten minutes: a sweep, and each time just after
// one of the schedule's polls read the job (its worst case).
std::vector<uint64_t> JobLengths(uint64_t latencyMs, uint32_t intervalMs) {
  std::vector<uint64_t> lengths;
  for (uint64_t ms = 100; ms <= 600000; ms = ms * 11 / 10 + 1) lengths.push_back(ms);
  uint64_t sent = 0;
  uint64_t answered = 0;
  while (sent < 600000) {
    sent =
        std::max<uint64_t>(COracleVMOperations::NextPollAtMs(sent, answered, intervalMs, true), 1);
    answered = sent + latencyMs;
    if (sent + latencyMs / 2 + 1 >= 100) lengths.push_back(sent + latencyMs / 2 + 1);
  }
  return lengths;
}

}  // namespace

TEST(PollSchedule, AdaptiveSeesEveryJobWithinAQuarterOfItsTimePlusFiftyMs) {
  for (const uint32_t intervalMs : {50u, 1000u, 5000u, 60000u}) {
    for (const uint64_t latencyMs : {0u, 20u}) {
      SCOPED_TRACE("interval " + std::to_string(intervalMs) + " ms, latency " +
                   std::to_string(latencyMs) + " ms");
      for (const uint64_t jobMs : JobLengths(latencyMs, intervalMs)) {
        const Wait wait = WaitFor(jobMs, latencyMs, intervalMs, true);
        const uint64_t bound = jobMs * 5 / 4 + 50;
        EXPECT_LE(wait.seenMs, bound) << jobMs << " ms job, " << wait.polls << " polls";
        if (wait.polls > 1) {
          EXPECT_GE(wait.closestMs, 50u) << jobMs;
          EXPECT_LE(wait.furthestMs, intervalMs) << jobMs;
        }
      }
    }
  }
}

// The first poll 50 ms after the write, pauses growing up to the interval;
// fixed, the first at once and each later one the interval after the last
// answer.
TEST(PollSchedule, TheSettingKeepsItsMeaning) {
  EXPECT_EQ(COracleVMOperations::NextPollAtMs(0, 0, 5000, true), 50u);
  EXPECT_EQ(COracleVMOperations::NextPollAtMs(0, 0, 5000, false), 0u);
  EXPECT_EQ(COracleVMOperations::NextPollAtMs(1, 21, 5000, false), 5021u);
  EXPECT_EQ(COracleVMOperations::NextPollAtMs(100000, 100020, 5000, true), 105000u);
  // A poll never goes out before the last one's answer came.
  EXPECT_EQ(COracleVMOperations::NextPollAtMs(1000, 9000, 5000, true), 9000u);
  const Wait tenMinutes = WaitFor(600000, 0, 5000, true);
  const Wait fixed = WaitFor(600000, 0, 5000, false);
  // Ten minutes at 5 s: about as many polls as the fixed pause sends.
  EXPECT_LE(tenMinutes.polls, fixed.polls + 25) << tenMinutes.polls << " against " << fixed.polls;
}

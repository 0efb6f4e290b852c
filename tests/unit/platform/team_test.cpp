// Thread teams: every member runs exactly once per team whatever the team's
// size, whether the kept helpers are watching, asleep or busy with another
// team; a start refused by fault injection ends the team at that member.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace tsr::platform {
namespace {

// Runs `teams` teams of n and checks that each member ran once in each.
void runTeams(int n, int teams, int pauseMs = 0) {
  std::vector<std::atomic<int>> runs(size_t(n) + 1);
  for (int t = 0; t < teams; ++t) {
    for (auto& r : runs) r.store(0);
    ASSERT_TRUE(runTeam(n, [&](int i) { runs[size_t(i)].fetch_add(1); })) << n;
    for (int i = 0; i < n; ++i) ASSERT_EQ(runs[size_t(i)].load(), 1) << "team of " << n << " member " << i;
    ASSERT_EQ(runs[size_t(n)].load(), 0);
    if (pauseMs) sleepMilliseconds(pauseMs);
  }
}

TEST(ConcurrentTeams, EveryMemberRunsOnceForEverySize) {
  // 16 is the kept threads' limit (the caller and 15 helpers); 17 and 40 take threads of their own.
  for (int n : {1, 2, 3, 8, 16, 17, 40}) runTeams(n, 20);
  // Teams far apart in time find the helpers asleep rather than watching.
  runTeams(8, 3, 5);
}

TEST(ConcurrentTeams, HostThreadsAndMembersThatStartTeamsOfTheirOwn) {
  std::atomic<int> nested{0};
  auto host = [&] {
    for (int t = 0; t < 50; ++t) {
      std::atomic<int> members{0};
      ASSERT_TRUE(runTeam(4, [&](int i) {
        members.fetch_add(1);
        if (i == 3 && t % 10 == 0) {
          ASSERT_TRUE(runTeam(3, [&](int) { nested.fetch_add(1); }));
        }
      }));
      ASSERT_EQ(members.load(), 4);
    }
  };
  std::thread a(host), b(host);
  a.join();
  b.join();
  EXPECT_EQ(nested.load(), 2 * 5 * 3);
}

TEST(ConcurrentTeams, ARefusedStartEndsTheTeamAtThatMember) {
  struct Case {
    int n, failing;
  };
  // Kept threads (4 and 16) and threads of its own (20).
  const Case cases[] = {{4, 0}, {4, 1}, {4, 3}, {16, 9}, {20, 0}, {20, 7}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> runs(size_t(c.n));
    faults().threadStart = c.failing;
    EXPECT_FALSE(runTeam(c.n, [&](int i) { runs[size_t(i)].fetch_add(1); })) << c.n << " " << c.failing;
    faults().reset();
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(runs[size_t(i)].load(), i < c.failing ? 1 : 0) << c.n << " " << i;
    runTeams(c.n, 2);
  }
}

}  // namespace
}  // namespace tsr::platform

// platform::Deal, the dealing of a team's bands and jobs to its members: each
// member takes its own list in order, then the others' still untaken from the
// next list on, and every place is taken exactly once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/deal.h"

namespace {

using tsr::platform::Deal;

// What member m takes when it runs alone until the deal is empty.
std::vector<int> takeAll(Deal& d, int m) {
  std::vector<int> got;
  for (int list = d.firstList(m), p; (p = d.take(list)) >= 0;) got.push_back(p);
  return got;
}

TEST(Deal, RoundDealsPlacesMemberByMemberThenTheOthersInTurn) {
  struct Case {
    int places, lists, member;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {7, 3, 0, {0, 3, 6, 1, 4, 2, 5}},
      {7, 3, 2, {2, 5, 0, 3, 6, 1, 4}},
      {2, 4, 3, {0, 1}},         // lists 2 and 3 are empty
      {5, 1, 0, {0, 1, 2, 3, 4}},  // one list: a single queue in order
      {0, 4, 1, {}},
  };
  for (const Case& c : cases) {
    Deal d;
    d.dealRound(c.places, c.lists);
    EXPECT_EQ(takeAll(d, c.member), c.expected) << c.places << " places, " << c.lists << " lists";
    d.restart();  // the next frame of the same deal
    EXPECT_EQ(takeAll(d, c.member), c.expected);
  }
}

TEST(Deal, RunsAreTakenFromTheirStarts) {
  const int start[] = {0, 3, 3, 5};
  Deal d;
  d.dealRuns(start, 3);
  std::vector<int> first;
  int list = d.firstList(2);
  first.push_back(d.take(list));  // member 2's own run
  EXPECT_EQ(first[0], 3);
  EXPECT_EQ(takeAll(d, 1), (std::vector<int>{4, 0, 1, 2}));  // list 1 is empty: then 2's rest, then 0's
}

TEST(Deal, MembersAtOnceTakeEveryPlaceOnce) {
  Deal d;
  d.dealRound(1000, 8);
  std::vector<std::vector<int>> got(8);
  std::vector<std::thread> team;
  for (int m = 0; m < 8; ++m) team.emplace_back([&, m] { got[m] = takeAll(d, m); });
  for (std::thread& t : team) t.join();
  std::vector<int> times(1000);
  for (const auto& g : got)
    for (int p : g) ++times[p];
  EXPECT_EQ(times, std::vector<int>(1000, 1));
}

}  // namespace

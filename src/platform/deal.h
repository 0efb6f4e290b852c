// Work of a thread team dealt to its members.  Each member has a list of
// places of its own and takes them in order; once its own are gone it takes
// the other lists' still untaken, trying them in turn from the next one on.
// Every place is taken exactly once.  Dealing the same places to the same
// members frame after frame keeps each member on the same data, in its
// processor's caches, while the system runs the team promptly.  The deal is
// set up between teams (the team's start publishes it) and taken from during
// one; the caller maps a place to its item (a band, a job of a queue).
#pragma once

#include <algorithm>
#include <atomic>

namespace tsr::platform {

class Deal {
 public:
  static constexpr int kMaxLists = 16;

  // Round dealing of places 0..places-1 to `lists` lists: list l holds the
  // places l, l + lists, l + 2 lists, ..  One list is a single queue taken
  // in order by every member.
  void dealRound(int places, int lists) {
    lists_ = std::clamp(lists, 1, kMaxLists);
    for (int l = 0; l < lists_; ++l) {
      first_[l] = l;
      count_[l] = l < places ? (places - l + lists_ - 1) / lists_ : 0;
    }
    stride_ = lists_;
    restart();
  }

  // Consecutive lists: list l holds the places start[l] .. start[l + 1] - 1.
  template <class Index>
  void dealRuns(const Index* start, int lists) {
    lists_ = std::clamp(lists, 1, kMaxLists);
    for (int l = 0; l < lists_; ++l) {
      first_[l] = int(start[l]);
      count_[l] = int(start[l + 1]) - int(start[l]);
    }
    stride_ = 1;
    restart();
  }

  // Every place untaken again (the next frame of the same deal).
  void restart() {
    for (int l = 0; l < lists_; ++l) taken_[l].value.store(0, std::memory_order_relaxed);
  }

  int lists() const { return lists_; }

  // The list member m starts from.
  int firstList(int m) const { return m % lists_; }

  // The next untaken place of `list`, else of the other lists in turn (list
  // is left at the one that gave it); -1 when every place is taken.
  int take(int& list) {
    for (int tried = 0; tried < lists_; ++tried, list = (list + 1) % lists_) {
      Counter& c = taken_[list];
      const int count = count_[list];
      if (c.value.load(std::memory_order_relaxed) >= count) continue;
      const int k = c.value.fetch_add(1, std::memory_order_relaxed);
      if (k < count) return first_[list] + stride_ * k;
    }
    return -1;
  }

 private:
  // Counters that every member updates live on cache lines of their own.
  struct alignas(64) Counter {
    std::atomic<int> value{0};
  };
  Counter taken_[kMaxLists];
  int first_[kMaxLists] = {}, count_[kMaxLists] = {};
  int lists_ = 1, stride_ = 1;
};

}  // namespace tsr::platform

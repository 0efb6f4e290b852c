// tessaron host: the pieces of a pipeline.  The commands read ahead and write
// behind on threads of their own while the codec works on the current frame;
// the frames pass between them in a small ring of buffers, each with its
// sequence number, so that order is kept however many threads fill or empty it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "blocks.h"
#include "input/input.h"
#include "output/output.h"

namespace host {

// ---- Interrupts --------------------------------------------------------------------
// Ctrl-C (SIGINT), SIGTERM and SIGHUP stop a long command at its next frame, so
// that it takes away its unfinished outputs; a second signal ends the process
// at once.  The exit code is 128 + the signal's number.
void catchInterrupts();
bool interrupted();
int interruptExitCode();

// Processors this process may run on (its affinity), at least 1.
int processorCount();

// Grows a pipe to or from another program (nothing else) towards a picture of
// `picture` bytes: a pipe holds 64 KiB unless it is grown, so that a 1080
// picture of 6-8 MB passes in a hundred turns of writer and reader.  It is
// grown to 1 MiB (what the system lets any user have by default,
// pipe-max-size), or to a picture when that is less, else as far as the
// system lets it; a pipe that cannot be grown stays as it was.  Larger pipes
// measured no faster.
void growPipe(int fd, size_t picture);

// A thread of a pipeline.  join() wakes it from a read or write that waits on
// a pipe (a signal that ends the call with EINTR), so a stopped pipeline never
// waits for a producer or consumer at the other end of one.
class Stage {
 public:
  template <class F>
  explicit Stage(F work) : thread_([this, work] {
        work();
        std::lock_guard<std::mutex> lock(m_);
        done_ = true;
        cv_.notify_all();
      }) {}
  ~Stage() { join(); }
  // Waits for the work to end by itself (woken only once the process is interrupted).
  void finish() { wait(false); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  void join() { wait(true); }

 private:
  void wait(bool wake);
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members above are made
};

// A ring of `slots` buffers.  Producers claim a free buffer together with the
// next sequence number, fill it and publish it; consumers take the buffers in
// sequence order (take) or the oldest ready one (takeAny) and release them.
// end(n) says the sequence holds no item n or later (the smallest n holds),
// with the error that ended it; stop() wakes everyone and makes every wait
// return null.  Waits also return null once the process is interrupted.
template <class T>
class Ring {
 public:
  explicit Ring(size_t slots) : items_(slots) {
    for (size_t i = slots; i-- > 0;) free_.push_back(i);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  size_t size() const { return items_.size(); }
  T& item(size_t i) { return items_[i]; }

  T* claim(int64_t& seq) {
    std::unique_lock<std::mutex> lock(m_);
    if (!waitFor(lock, [&] { return stopped_ || next_ >= end_ || !free_.empty(); })) return nullptr;
    if (stopped_ || next_ >= end_) return nullptr;
    seq = next_++;
    T* slot = &items_[free_.back()];
    free_.pop_back();
    return slot;
  }
  void publish(T* slot, int64_t seq) {
    std::lock_guard<std::mutex> lock(m_);
    if (seq >= end_) free_.push_back(index(slot));
    else ready_[seq] = index(slot);
    cv_.notify_all();
  }
  void end(int64_t seq, const std::string& error = std::string()) {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    if (seq < end_) {
      end_ = seq;
      error_ = error;
      for (auto it = ready_.lower_bound(seq); it != ready_.end();) {
        free_.push_back(it->second);
        it = ready_.erase(it);
      }
    }
    cv_.notify_all();
  }
  T* take(int64_t seq) {
    std::unique_lock<std::mutex> lock(m_);
    if (!waitFor(lock, [&] { return stopped_ || seq >= end_ || ready_.count(seq); })) return nullptr;
    auto it = ready_.find(seq);
    if (stopped_ || it == ready_.end()) return nullptr;
    T* slot = &items_[it->second];
    ready_.erase(it);
    return slot;
  }
  // For one producer: the lowest published item; null once the producer has
  // ended the sequence and every item is taken.
  T* takeAny(int64_t& seq) {
    std::unique_lock<std::mutex> lock(m_);
    if (!waitFor(lock, [&] { return stopped_ || ended_ || !ready_.empty(); })) return nullptr;
    if (stopped_ || ready_.empty()) return nullptr;
    auto it = ready_.begin();
    seq = it->first;
    T* slot = &items_[it->second];
    ready_.erase(it);
    return slot;
  }
  void release(T* slot) {
    std::lock_guard<std::mutex> lock(m_);
    free_.push_back(index(slot));
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    cv_.notify_all();
  }
  // The error the sequence ended with ("" at a clean end or none yet).
  std::string error() {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
  }

 private:
  size_t index(const T* slot) const { return size_t(slot - items_.data()); }
  // Waits until done(); false when interrupted first.  The wait wakes now and
  // then to look, since a signal handler cannot notify.
  template <class Done>
  bool waitFor(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
      if (interrupted()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> items_;
  // The free buffers, the last released on top: a claim takes the buffer
  // used last, whose bytes are still in the processor's caches when the other
  // side keeps up, rather than the one that has waited longest.
  std::vector<size_t> free_;
  std::map<int64_t, size_t> ready_;
  int64_t next_ = 0, end_ = std::numeric_limits<int64_t>::max();
  bool ended_ = false, stopped_ = false;
  std::string error_;
};

// The first error of several threads, and whether there was one.
class FirstError {
 public:
  void set(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_);
    if (!failed_) failed_ = true, error_ = e;
  }
  bool failed() {
    std::lock_guard<std::mutex> lock(m_);
    return failed_;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(m_);
    return error_;
  }

 private:
  std::mutex m_;
  bool failed_ = false;
  std::string error_;
};

// ---- Stages ----------------------------------------------------------------------

// A frame in a ring: its bytes (size of them in use) and, for compressed input
// frames, the height the source declares.
struct Buffer {
  std::vector<uint8_t> bytes;
  size_t size = 0;
  int height = 0;
  // Pictures the codec fills have a block of their own in place of bytes
  // (blocks.h): already zero, so nothing is cleared first (a vector clears its
  // bytes one by one), and in huge pages where the system gives them.
  void allocate(size_t n) {
    block_.reset(allocateBlock(n));
    block_.get_deleter().size = n;
  }
  uint8_t* data() { return block_ ? block_.get() : bytes.data(); }

 private:
  struct Unmap {
    size_t size;
    void operator()(uint8_t* p) const { freeBlock(p, size); }
  };
  std::unique_ptr<uint8_t, Unmap> block_{nullptr, Unmap{0}};
};

// Reads the frames of a source ahead on a thread of its own, in order, into
// the ring from sequence number `from` on, `limit` frames in all (-1: to the
// end).  A failed read ends the ring's sequence with its error.
class FrameReadAhead {
 public:
  FrameReadAhead(FrameSource& source, Ring<Buffer>& ring, int64_t limit);
  ~FrameReadAhead() { stop(); }
  void stop();  // stops the ring and waits for the thread

 private:
  Ring<Buffer>& ring_;
  std::unique_ptr<Stage> thread_;
};

// Reads pictures ahead on as many threads as the source reads at once (PNG
// pictures: one picture a thread, as many threads as processors, up to 8).
class PictureReadAhead {
 public:
  PictureReadAhead(PictureSource& source, Ring<Picture>& ring);
  ~PictureReadAhead() { stop(); }
  void stop();
  static size_t threadsFor(const PictureSource& source);

 private:
  Ring<Picture>& ring_;
  std::vector<std::unique_ptr<Stage>> threads_;
};

// Writes the ring's frames behind on as many threads as the writer takes at
// once (one for a stream), frame seq as number first + seq.  The first failed
// write stops the ring and calls onFailure (which stops what feeds the codec).
class WriteBehind {
 public:
  WriteBehind(Writer& writer, Ring<Buffer>& ring, int first, std::function<void()> onFailure);
  ~WriteBehind() { stop(); }
  // Waits until the frames published before the ring's end are written (or a
  // write failed): false with the first error.
  bool drain(std::string& error);
  void stop();
  bool failed() { return failure_.failed(); }
  static size_t threadsFor(const Writer& writer);

 private:
  Ring<Buffer>& ring_;
  FirstError failure_;
  std::vector<std::unique_ptr<Stage>> threads_;
};

}  // namespace host

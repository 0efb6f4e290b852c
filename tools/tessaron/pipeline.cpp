// tessaron host: interrupts and the processor count of the pipelines.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline.h"

namespace host {

namespace {

// Turns signals into a flag that waits and loops poll, and runs the worker threads that move
// frames between sources, rings and writers. Each worker loops over claim or take, works outside
// the ring's lock, then publishes or releases its slot. Stopping goes ring first, thread second.
std::atomic<int> caught{0};

extern "C" void onInterrupt(int signal) { caught.store(signal, std::memory_order_relaxed); }
// The signal that wakes a stage from a call waiting on a pipe: it only ends the call.
constexpr int kWake = SIGUSR2;
extern "C" void onWake(int) {}

}  // namespace

void catchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // Reads and writes carry on where the signal found them; SA_RESETHAND makes
  // a second signal end the process.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  // Needs a real handler: SIGUSR2's default action would end the process, and an ignored signal
  // would not interrupt a blocked call.
  struct sigaction wake {};
  wake.sa_handler = onWake;
  sigemptyset(&wake.sa_mask);
  sigaction(kWake, &wake, nullptr);  // no SA_RESTART: the call returns EINTR
}

void Stage::wait(bool wake) {
  if (!thread_.joinable()) return;
  {
    // The end of the work wakes this wait at once; the timeout is for the
    // wake-up signal, sent again until the thread has left its call.
    std::unique_lock<std::mutex> lock(m_);
    while (!done_) {
      // The thread needs m_ to set done_, so it is still alive here. A signal landing just before
      // the call blocks is lost, hence the repeat every 2 ms.
      if (wake || interrupted()) pthread_kill(thread_.native_handle(), kWake);
      cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
  }
  thread_.join();
}

bool interrupted() { return caught.load(std::memory_order_relaxed) != 0; }

int interruptExitCode() { return 128 + caught.load(std::memory_order_relaxed); }

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

void growPipe(int fd, size_t picture) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // An 8 MB picture tries 1 MiB, then 512, 256 and 128 KiB; at 64 KiB or less nothing is asked.
  for (size_t size = std::min(picture, size_t(1) << 20); size > (size_t(64) << 10); size /= 2)
    if (::fcntl(fd, F_SETPIPE_SZ, int(size)) >= 0) return;
}

FrameReadAhead::FrameReadAhead(FrameSource& source, Ring<Buffer>& ring, int64_t limit) : ring_(ring) {
  thread_ = std::make_unique<Stage>([&source, &ring, limit] {
    for (;;) {
      int64_t seq = 0;
      Buffer* slot = ring.claim(seq);
      if (!slot) return;
      std::string error;
      // With limit 3, the claim of seq 3 reads nothing and ends the ring there with an empty
      // error, a clean end.
      if ((limit >= 0 && seq >= limit) || !source.next(slot->bytes, slot->height, error)) {
        ring.release(slot);
        ring.end(seq, error);
        return;
      }
      slot->size = slot->bytes.size();
      ring.publish(slot, seq);
    }
  });
}

void FrameReadAhead::stop() {
  // A thread waiting in claim() leaves only once the ring is stopped; the wake-up signal alone
  // would not free it, so the reset must come second.
  ring_.stop();
  thread_.reset();
}

size_t PictureReadAhead::threadsFor(const PictureSource& source) {
  return size_t(std::clamp(std::min(source.parallel(), processorCount()), 1, 8));
}

PictureReadAhead::PictureReadAhead(PictureSource& source, Ring<Picture>& ring) : ring_(ring) {
  const size_t n = threadsFor(source);
  for (size_t i = 0; i < n; ++i)
    threads_.push_back(std::make_unique<Stage>([&source, &ring] {
      for (;;) {
        int64_t seq = 0;
        Picture* slot = ring.claim(seq);
        if (!slot) return;
        std::string error;
        // Threads finish out of order: if 7 fails while 8 is being read, end(7) makes the later
        // publish of 8 just free its slot, while 5 and 6 still go through.
        if (seq > INT32_MAX || !source.readAt(int(seq), *slot, error)) {
          ring.release(slot);
          ring.end(seq, error);
          return;
        }
        ring.publish(slot, seq);
      }
    }));
}

void PictureReadAhead::stop() {
  ring_.stop();
  threads_.clear();
}

size_t WriteBehind::threadsFor(const Writer& writer) {
  return size_t(std::clamp(std::min(writer.parallel(), processorCount()), 1, 8));
}

WriteBehind::WriteBehind(Writer& writer, Ring<Buffer>& ring, int first, std::function<void()> onFailure)
    : ring_(ring) {
  const size_t n = threadsFor(writer);
  for (size_t i = 0; i < n; ++i)
    threads_.push_back(std::make_unique<Stage>([this, &writer, &ring, first, onFailure] {
      for (;;) {
        int64_t seq = 0;
        Buffer* slot = ring.takeAny(seq);
        if (!slot) return;
        std::string error;
        const bool ok = writer.add(slot->data(), slot->size, first + int(seq), error);
        ring.release(slot);
        if (!ok) {
          // Set before the ring stops, so whoever sees it stopped finds the error. Writers failing
          // together each call onFailure, so it must bear repeated calls.
          failure_.set(error);
          ring.stop();
          if (onFailure) onFailure();
          return;
        }
      }
    }));
}

bool WriteBehind::drain(std::string& error) {
  // The ring must have been ended or stopped first, or takeAny() keeps the threads waiting.
  for (auto& t : threads_) t->finish();
  if (!failure_.failed()) return true;
  error = failure_.text();
  return false;
}

void WriteBehind::stop() {
  ring_.stop();
  threads_.clear();
}

}  // namespace host

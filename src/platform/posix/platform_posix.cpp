// Linux backend of the platform layer (everything but the registry file).
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_backend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tsr::platform {

// ---- Mutex -------------------------------------------------------------
struct Mutex::Impl {
  std::mutex m;
};
Mutex::Mutex() : impl_(new Impl) {}
Mutex::~Mutex() { delete impl_; }
void Mutex::lock() { impl_->m.lock(); }
// A bounded wait polls the lock every millisecond (the only bounded wait of the
// codec is the unload's, so the polling costs nothing on the frame path).
bool Mutex::lockFor(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!impl_->m.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
void Mutex::unlock() { impl_->m.unlock(); }

// ---- Thread team -------------------------------------------------------
namespace {
struct TeamArg {
  const std::function<void(int)>* body;
  int index;
};
void* teamEntry(void* p) {
  auto* a = static_cast<TeamArg*>(p);
  (*a->body)(a->index);
  return nullptr;
}

// A team on threads of its own, started here and joined before returning.
bool spawnTeam(int n, const std::function<void(int)>& body) {
  // Handles of teams of the worker slots' size live on the stack; larger teams take the heap.
  constexpr int kLocal = 16;
  pthread_t localThreads[kLocal];
  TeamArg localArgs[kLocal];
  std::vector<pthread_t> heapThreads(n > kLocal ? n : 0);
  std::vector<TeamArg> heapArgs(n > kLocal ? n : 0);
  pthread_t* threads = n > kLocal ? heapThreads.data() : localThreads;
  TeamArg* args = n > kLocal ? heapArgs.data() : localArgs;
  int started = 0;
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    args[i] = TeamArg{&body, i};
    if (injectFault(faults().threadStart) || pthread_create(&threads[i], nullptr, teamEntry, &args[i]) != 0) {
      ok = false;
      break;
    }
    ++started;
  }
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  return ok;
}

// Waits and wakes on a 32-bit word without a lock (the kernel compares the
// word before the thread sleeps, so a change made before the wait is not missed).
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futexWakeAll(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// How long a thread of the pool watches for the next team, or the caller for
// its team's last members, before it sleeps in the kernel.  Waking a sleeping
// thread takes 0.1-1 ms on a busy virtual machine, longer than a whole decoded
// frame's share of a worker; frames that follow each other closely (playback
// at full speed, transcoding) find the helpers still watching, and a host that
// stops sending frames has them asleep after this long.
constexpr auto kWatch = std::chrono::microseconds(200);

// Spins until done() holds or kWatch has passed; true when done() holds.
template <typename Done>
bool watch(Done done) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      cpuPause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

// Teams run every decoded and encoded frame, so their threads are kept: the
// calling thread and helpers started the first time a team needs them and
// joined when the library goes away.  Between teams a helper watches the team
// counter for a while (kWatch), then sleeps on it; a new team is announced by
// one store, and a kernel wake only when some helper sleeps.  Each thread
// takes the member of its own number first (the caller member 0, helper k
// member k + 1), then any member still untaken, so a helper the system has not
// scheduled yet holds up nobody: its members are run by the others.  Each
// member runs once, as body(i) of its own index.
// One team at a time; a team asked for while one runs (another host thread, or
// from inside a member), after a fork, or larger than the pool takes threads of
// its own.  A start refused by fault injection ends the team at that member, as
// for threads of its own.
class TeamPool {
 public:
  static constexpr int kHelpers = 15;

  // false when the pool cannot serve this team (the caller spawns one); else
  // the team ran and ok tells whether every member started.
  bool run(int n, const std::function<void(int)>& body, bool& ok) {
    if (n - 1 > kHelpers || closed_.load()) return false;
    const pid_t self = ::getpid();
    const pid_t owner = owner_.load();
    if (owner != 0 && owner != self) return false;  // a forked child: the helpers are not here
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return false;
    int started = 0;
    ok = true;
    for (int i = 0; i < n; ++i) {
      if (injectFault(faults().threadStart)) {
        ok = false;
        break;
      }
      if (i >= 1 && i > created_) {
        slots_[created_] = Slot{this, created_};
        if (pthread_create(&threads_[created_], nullptr, entry, &slots_[created_]) != 0) {
          ok = false;
          break;
        }
        ++created_;
        owner_.store(self);
      }
      started = i + 1;
    }
    // The body and the finish count are published by the release of the
    // taking word, which a member is taken from.
    body_ = &body;
    finished_.value.store(0, std::memory_order_relaxed);
    const uint32_t generation = generation_.value.load(std::memory_order_relaxed) + 1;
    next_.value.store(uint64_t(generation) << 32 | uint64_t(started) << 16, std::memory_order_release);
    generation_.value.store(generation, std::memory_order_seq_cst);
    if (started > 1 && sleepers_.value.load(std::memory_order_seq_cst) > 0) futexWakeAll(generation_.value);
    take(generation, 0);
    const uint32_t members = uint32_t(started);
    auto finished = [&] { return finished_.value.load(std::memory_order_acquire) >= members; };
    if (!watch(finished)) {
      callerSleeps_.value.store(1, std::memory_order_seq_cst);
      for (uint32_t f; (f = finished_.value.load(std::memory_order_seq_cst)) < members;)
        futexWait(finished_.value, f);
      callerSleeps_.value.store(0, std::memory_order_relaxed);
    }
    body_ = nullptr;
    busy_.store(false);
    return true;
  }

  ~TeamPool() {
    closed_.store(true);
    if (owner_.load() != ::getpid()) return;
    quit_.store(true);
    generation_.value.fetch_add(1);
    futexWakeAll(generation_.value);
    for (int k = 0; k < created_; ++k) pthread_join(threads_[k], nullptr);
  }

 private:
  struct Slot {
    TeamPool* pool;
    int index;  // the helper's number: it prefers member index + 1
  };
  // Words that every thread of a team reads or writes, each on a cache line
  // of its own.
  template <typename T>
  struct alignas(64) Line {
    std::atomic<T> value{0};
  };

  static void* entry(void* p) {
    Slot* slot = static_cast<Slot*>(p);
    slot->pool->serve(slot->index);
    return nullptr;
  }

  // Runs members of team `generation` until none is left untaken, its own
  // member `preferred` first when that is still free.  The taking word holds
  // the team's generation, member count and the members taken (a bit each), so
  // a thread that woke for a team already finished takes nothing of the next.
  // Each thread running the member of its own index frame after frame keeps
  // what a member works on (a worker slot's state, its share of the picture)
  // in that thread's processor caches.
  void take(uint32_t generation, int preferred) {
    uint32_t done = 0, members = 0;
    for (;;) {
      uint64_t v = next_.value.load(std::memory_order_acquire);
      int member = -1;
      while (uint32_t(v >> 32) == generation) {
        const uint32_t count = uint32_t(v >> 16) & 0xFFFF;
        const uint32_t untaken = ~uint32_t(v) & ((1u << count) - 1);
        if (untaken == 0) break;
        const int pick = preferredOrLowest(untaken, preferred);
        if (next_.value.compare_exchange_weak(v, v | uint64_t(1) << pick, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
          member = pick;
          members = count;
          break;
        }
      }
      if (member < 0) break;
      (*body_)(member);
      ++done;
    }
    if (done == 0) return;
    const uint32_t f = finished_.value.fetch_add(done, std::memory_order_seq_cst) + done;
    if (f == members && callerSleeps_.value.load(std::memory_order_seq_cst)) futexWakeAll(finished_.value);
  }

  void serve(int index) {
    // Started for the team now forming, so generation 0 is never "seen".
    uint32_t seen = 0;
    for (;;) {
      auto announced = [&] { return generation_.value.load(std::memory_order_acquire) != seen; };
      if (!watch(announced)) {
        sleepers_.value.fetch_add(1, std::memory_order_seq_cst);
        while (generation_.value.load(std::memory_order_seq_cst) == seen) futexWait(generation_.value, seen);
        sleepers_.value.fetch_sub(1, std::memory_order_relaxed);
      }
      if (quit_.load()) return;
      seen = generation_.value.load(std::memory_order_acquire);
      take(seen, index + 1);
    }
  }

  Line<uint32_t> generation_;     // the latest team's number
  Line<uint64_t> next_;           // generation << 32 | members << 16 | a bit per member taken
  Line<uint32_t> finished_;       // members of the team that have returned
  Line<uint32_t> sleepers_;       // helpers asleep on generation_
  Line<uint32_t> callerSleeps_;   // the caller sleeps on finished_
  std::atomic<bool> busy_{false}, closed_{false}, quit_{false};
  std::atomic<pid_t> owner_{0};
  const std::function<void(int)>* body_ = nullptr;
  pthread_t threads_[kHelpers];
  Slot slots_[kHelpers];
  int created_ = 0;
};
TeamPool gTeamPool;

}  // namespace

bool runTeam(int n, const std::function<void(int)>& body) {
  if (n <= 0) return true;
  bool ok = true;
  if (gTeamPool.run(n, body, ok)) return ok;
  return spawnTeam(n, body);
}

void yieldThread() { sched_yield(); }

// ---- Worker count ------------------------------------------------------
int affinityProcessorCount() {
  if (int o = workerCountOverride(); o > 0) return o;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  int count = 0;
  for (int i = 0; i < 16; ++i)
    if (CPU_ISSET(i, &set)) ++count;
  return count;
}

// ---- Debug output and message boxes ------------------------------------
void debugOutput(const char* text) {
  if (sendToDebugSink(text)) return;
  static const bool toStderr = [] {
    const char* v = std::getenv("TESSARON_DEBUG");
    return v && std::strcmp(v, "1") == 0;
  }();
  if (toStderr) std::fputs(text, stderr);
}

int messageBox(const char* text, const char* caption, uint32_t style) {
  if (int button; sendToMessageBoxSink(text, caption, style, button)) return button;
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return 1;
}

// ---- Host window title -------------------------------------------------
std::string hostWindowTitle() {
  if (std::string title; hostTitleOverride(title)) return title;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return std::string(buf, size_t(n));
}

// ---- Clock -------------------------------------------------------------
int64_t wallClockSeconds() { return int64_t(::time(nullptr)); }
void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- Files -------------------------------------------------------------
char pathSeparator() { return '/'; }

int fileOpen(const std::string& path, int flags) {
  if (injectFault(faults().fileOpen)) return -1;
  int f = 0;
  if ((flags & kRead) && (flags & kWrite))
    f = O_RDWR;
  else if (flags & kWrite)
    f = O_WRONLY;
  else
    f = O_RDONLY;
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kTruncate) f |= O_TRUNC;
  f |= O_CLOEXEC;
  return ::open(path.c_str(), f, 0644);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || isDirectory(path); }
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool removeEmptyDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

int64_t fileSeek(int fd, int64_t offset) {
  if (offset < 0) return -1;
  off_t r = ::lseek(fd, off_t(offset), SEEK_SET);
  return r < 0 ? -1 : int64_t(r);
}

int64_t fileTell(int fd) {
  off_t r = ::lseek(fd, 0, SEEK_CUR);
  return r < 0 ? -1 : int64_t(r);
}

int64_t fileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

int64_t fileRead(int fd, void* buffer, int64_t n) {
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < n) {
    ssize_t r = ::read(fd, p + done, size_t(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? done : -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

int64_t fileWrite(int fd, const void* buffer, int64_t n) {
  if (injectFault(faults().fileWrite)) return -1;
  int64_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < n) {
    ssize_t r = ::write(fd, p + done, size_t(n - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? done : -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

bool fileSync(int fd) { return ::fsync(fd) == 0; }
bool fileTruncate(int fd, int64_t size) { return size >= 0 && ::ftruncate(fd, off_t(size)) == 0; }
void fileClose(int fd) {
  if (fd >= 0) ::close(fd);
}

// ---- Driver manager stand-in -------------------------------------------
intptr_t defDriverProc(uintptr_t, void*, uint32_t, intptr_t, intptr_t) { return 0; }

// ---- Processor ---------------------------------------------------------
CpuFeatures cpuFeatures() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  bool ymmState = false;  // the OS saves XMM and YMM registers (OSXSAVE, then XCR0 bits 1 and 2)
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    f.mmx = (d >> 23) & 1;
    f.sse = (d >> 25) & 1;
    f.sse2 = (d >> 26) & 1;
    if ((c >> 27) & 1) {
      unsigned lo, hi;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      ymmState = (lo & 6) == 6;
    }
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.avx2 = ymmState && ((b >> 5) & 1);
#endif
  return f;
}

}  // namespace tsr::platform

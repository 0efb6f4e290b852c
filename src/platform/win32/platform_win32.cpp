// Windows backend of the platform layer: kernel mutex and waits, the kept
// threads of the thread teams, the process affinity mask, debugger output, message boxes, the
// startup title, the registry under HKEY_LOCAL_MACHINE, 64-bit file I/O.
#include <windows.h>
#include <cpuid.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_backend.h"

namespace tsr::platform {

// ---- Mutex -------------------------------------------------------------
struct Mutex::Impl {
  HANDLE h;
};
Mutex::Mutex() : impl_(new Impl{CreateMutexA(nullptr, FALSE, nullptr)}) {}
Mutex::~Mutex() {
  CloseHandle(impl_->h);
  delete impl_;
}
void Mutex::lock() { WaitForSingleObject(impl_->h, INFINITE); }
bool Mutex::lockFor(int ms) {
  DWORD r = WaitForSingleObject(impl_->h, DWORD(ms));
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}
void Mutex::unlock() { ReleaseMutex(impl_->h); }

// ---- Thread team -------------------------------------------------------
namespace {
struct TeamArg {
  const std::function<void(int)>* body;
  int index;
};
DWORD WINAPI teamEntry(LPVOID p) {
  auto* a = static_cast<TeamArg*>(p);
  (*a->body)(a->index);
  return 0;
}

// A team on threads of its own, started here and waited for before returning.
bool spawnTeam(int n, const std::function<void(int)>& body) {
  // Handles of teams of the worker slots' size live on the stack; larger teams take the heap.
  constexpr int kLocal = 16;
  HANDLE localThreads[kLocal];
  TeamArg localArgs[kLocal];
  std::vector<HANDLE> heapThreads(n > kLocal ? static_cast<size_t>(n) : 0);
  std::vector<TeamArg> heapArgs(n > kLocal ? static_cast<size_t>(n) : 0);
  HANDLE* threads = n > kLocal ? heapThreads.data() : localThreads;
  TeamArg* args = n > kLocal ? heapArgs.data() : localArgs;
  bool ok = true;
  int started = 0;
  for (int i = 0; i < n; ++i) {
    args[i] = TeamArg{&body, i};
    HANDLE h = injectFault(faults().threadStart) ? nullptr : CreateThread(nullptr, 0, teamEntry, &args[i], 0, nullptr);
    if (!h) {
      ok = false;
      break;
    }
    threads[started++] = h;
  }
  for (int i = 0; i < started; ++i) {
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
  return ok;
}

// Teams run for every frame (one per decoded frame, one or two per encoded
// frame), so their threads are kept: the calling thread and up to 15 helpers,
// each parked on an auto-reset event of its own, started the first time a team
// needs them and woken for each team that needs them.  Each thread takes the
// member of its own number first, then any member still untaken, so a helper
// the system has not scheduled yet holds up nobody: its members are run by the
// others.  Each member runs once, as body(i) of its own index.  One team at a
// time; a team asked for while one runs (another host thread, or from inside a
// member) or larger than the pool takes threads of its own.  A start refused by
// fault injection ends the team at that member, as for threads of its own.
//
// Unloading: the library's detach runs under the loader lock, where no thread
// can end, so the helpers are ended and waited for by stopTeamThreads (DRV_FREE)
// instead.  Each helper holds a reference to the module it runs in and leaves
// through FreeLibraryAndExitThread, so a host that unloads the library without
// DRV_FREE leaves it loaded (with its helpers parked) rather than unmapping code
// they stand in.  The pool has no destructor: at process end the system has
// already ended the helpers when the library is detached.
class TeamPool {
 public:
  static constexpr int kHelpers = 15;

  TeamPool() {
    InitializeCriticalSection(&lock_);
    done_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }

  // false when the pool cannot serve this team (the caller spawns one); else
  // the team ran and ok tells whether every member started.
  bool run(int n, const std::function<void(int)>& body, bool& ok) {
    if (n - 1 > kHelpers || !done_) return false;
    if (busy_.exchange(true)) return false;
    int started = 0;
    uint32_t generation = 0;
    ok = true;
    EnterCriticalSection(&lock_);
    for (int i = 0; i < n; ++i) {
      if (injectFault(faults().threadStart)) {
        ok = false;
        break;
      }
      if (i >= 1 && i > created_ && !startHelper()) {
        ok = false;
        break;
      }
      started = i + 1;
    }
    body_ = &body;
    members_ = started;
    finished_ = 0;
    generation = ++generation_;
    next_.store(uint64_t(generation) << 32);
    LeaveCriticalSection(&lock_);
    for (int k = 0; k + 1 < started; ++k) SetEvent(helpers_[k].wake);
    take(generation, &body, started, 0);
    EnterCriticalSection(&lock_);
    // A signal left by the last team's finisher is seen here as a spurious wake.
    while (finished_ != started) {
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(done_, INFINITE);
      EnterCriticalSection(&lock_);
    }
    body_ = nullptr;
    LeaveCriticalSection(&lock_);
    busy_.store(false);
    return true;
  }

  // Ends every helper and waits for them; the next team starts them again.
  void stop() {
    while (busy_.exchange(true)) Sleep(1);  // a team still running on another thread
    EnterCriticalSection(&lock_);
    quit_ = true;
    const int count = created_;
    LeaveCriticalSection(&lock_);
    HANDLE threads[kHelpers];
    for (int k = 0; k < count; ++k) {
      threads[k] = helpers_[k].thread;
      SetEvent(helpers_[k].wake);
    }
    if (count > 0) WaitForMultipleObjects(DWORD(count), threads, TRUE, INFINITE);
    EnterCriticalSection(&lock_);
    for (int k = 0; k < count; ++k) {
      CloseHandle(helpers_[k].thread);
      helpers_[k].thread = nullptr;
    }
    created_ = 0;
    quit_ = false;
    LeaveCriticalSection(&lock_);
    busy_.store(false);
  }

 private:
  struct Helper {
    TeamPool* pool;
    HANDLE wake;    // auto-reset, kept from the first start on
    HANDLE thread;
    HMODULE module;  // the reference the helper gives back as it leaves
  };

  // Under lock_: starts helper created_.
  bool startHelper() {
    Helper& h = helpers_[created_];
    h.pool = this;
    if (!h.wake && !(h.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr))) return false;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&TeamPool::entry),
                            &h.module))
      return false;
    ResetEvent(h.wake);
    h.thread = CreateThread(nullptr, 0, entry, &h, 0, nullptr);
    if (!h.thread) {
      FreeLibrary(h.module);
      return false;
    }
    ++created_;
    return true;
  }

  static DWORD WINAPI entry(LPVOID p) {
    auto* h = static_cast<Helper*>(p);
    h->pool->serve(*h);
    FreeLibraryAndExitThread(h->module, 0);
  }

  // Runs members of team `generation` until none is left untaken, its own
  // member `preferred` first when that is still free (the caller member 0,
  // helper k member k + 1, so that a member's work stays in one thread's
  // processor caches frame after frame).  The taking word carries the team's
  // generation and a bit per member taken, so a thread that woke for a team
  // already finished takes nothing of the next one (and never calls the body
  // of the team it woke for).
  void take(uint32_t generation, const std::function<void(int)>* body, int members, int preferred) {
    int done = 0;
    const uint32_t everyone = (1u << members) - 1;
    for (;;) {
      uint64_t v = next_.load();
      int member = -1;
      while (uint32_t(v >> 32) == generation) {
        const uint32_t untaken = ~uint32_t(v) & everyone;
        if (untaken == 0) break;
        const int pick = preferredOrLowest(untaken, preferred);
        if (next_.compare_exchange_weak(v, v | uint64_t(1) << pick)) {
          member = pick;
          break;
        }
      }
      if (member < 0) break;
      (*body)(member);
      ++done;
    }
    if (done == 0) return;
    EnterCriticalSection(&lock_);
    finished_ += done;
    const bool all = finished_ == members;
    LeaveCriticalSection(&lock_);
    if (all) SetEvent(done_);
  }

  void serve(Helper& h) {
    for (;;) {
      WaitForSingleObject(h.wake, INFINITE);
      EnterCriticalSection(&lock_);
      const bool quit = quit_;
      const std::function<void(int)>* body = body_;
      const uint32_t generation = generation_;
      const int members = members_;
      LeaveCriticalSection(&lock_);
      if (quit) return;
      if (body) take(generation, body, members, int(&h - helpers_) + 1);
    }
  }

  std::atomic<bool> busy_{false};
  std::atomic<uint64_t> next_{0};  // generation << 32 | a bit per member taken
  CRITICAL_SECTION lock_;
  HANDLE done_ = nullptr;  // auto-reset: the team's last member has finished
  Helper helpers_[kHelpers] = {};
  int created_ = 0;
  const std::function<void(int)>* body_ = nullptr;
  uint32_t generation_ = 0;
  int members_ = 0, finished_ = 0;
  bool quit_ = false;
};
TeamPool gTeamPool;

}  // namespace

bool runTeam(int n, const std::function<void(int)>& body) {
  if (n <= 0) return true;
  bool ok = true;
  if (gTeamPool.run(n, body, ok)) return ok;
  return spawnTeam(n, body);
}

void stopTeamThreads() { gTeamPool.stop(); }

void yieldThread() { SwitchToThread(); }

// ---- Worker count ------------------------------------------------------
int affinityProcessorCount() {
  if (int o = workerCountOverride(); o > 0) return o;
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 1;
  int count = 0;
  for (int i = 0; i < 16; ++i)
    if (systemMask & (DWORD_PTR(1) << i)) ++count;
  return count;
}

// ---- Debug output and message boxes ------------------------------------
void debugOutput(const char* text) {
  if (!sendToDebugSink(text)) OutputDebugStringA(text);
}

int messageBox(const char* text, const char* caption, uint32_t style) {
  if (int button; sendToMessageBoxSink(text, caption, style, button)) return button;
  // Unattended runs (test hosts, batch renders) may ask for the boxes to be
  // written to a file instead of waiting for a click.
  if (const char* log = std::getenv("TESSARON_MESSAGE_LOG"); log && *log) {
    if (FILE* f = std::fopen(log, "ab")) {
      std::fprintf(f, "%s: %s\n", caption, text);
      std::fclose(f);
    }
    return IDOK;
  }
  return MessageBoxA(nullptr, text, caption, UINT(style));
}

// ---- Host window title -------------------------------------------------
std::string hostWindowTitle() {
  if (std::string title; hostTitleOverride(title)) return title;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  return si.lpTitle ? std::string(si.lpTitle) : std::string();
}

// ---- Clock -------------------------------------------------------------
int64_t wallClockSeconds() { return int64_t(std::time(nullptr)); }
void sleepMilliseconds(int ms) { Sleep(DWORD(ms)); }

// ---- Registry ----------------------------------------------------------
int readRegistryText(const std::string& keyPath, const std::string& valueName, std::string& text) {
  text.clear();
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return -2;
  char buffer[1024];
  DWORD size = 0, type = 0;
  int result = -1;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      size <= sizeof buffer) {
    size = sizeof buffer;
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
        ERROR_SUCCESS) {
      text.assign(buffer, strnlen(buffer, size));
      result = 0;
    }
  }
  RegCloseKey(key);
  return result;
}

int writeRegistryText(const std::string& keyPath, const std::string& valueName, const std::string& text) {
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, &disposition) != ERROR_SUCCESS)
    return -1;
  LONG r = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD(text.size() + 1));
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? 0 : -1;
}

// ---- Files -------------------------------------------------------------
char pathSeparator() { return '\\'; }

int fileOpen(const std::string& path, int flags) {
  if (injectFault(faults().fileOpen)) return -1;
  int f = _O_BINARY | _O_NOINHERIT;
  if ((flags & kRead) && (flags & kWrite))
    f |= _O_RDWR;
  else if (flags & kWrite)
    f |= _O_WRONLY;
  else
    f |= _O_RDONLY;
  if (flags & kCreate) f |= _O_CREAT;
  if (flags & kExclusive) f |= _O_EXCL;
  if (flags & kTruncate) f |= _O_TRUNC;
  return _open(path.c_str(), f, _S_IREAD | _S_IWRITE);
}

bool isRegularFile(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool isDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeDirectory(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) || isDirectory(path); }
bool removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }
bool removeEmptyDirectory(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

int64_t fileSeek(int fd, int64_t offset) {
  if (offset < 0) return -1;
  int64_t r = _lseeki64(fd, offset, SEEK_SET);
  return r < 0 ? -1 : r;
}

int64_t fileTell(int fd) {
  int64_t r = _lseeki64(fd, 0, SEEK_CUR);
  return r < 0 ? -1 : r;
}

int64_t fileSize(int fd) {
  struct _stati64 st;
  if (_fstati64(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

int64_t fileRead(int fd, void* buffer, int64_t n) {
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < n) {
    int chunk = int(n - done > (1 << 30) ? (1 << 30) : n - done);
    int r = _read(fd, p + done, unsigned(chunk));
    if (r < 0) return done ? done : -1;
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
    int chunk = int(n - done > (1 << 30) ? (1 << 30) : n - done);
    int r = _write(fd, p + done, unsigned(chunk));
    if (r < 0) return done ? done : -1;
    if (r == 0) break;
    done += r;
  }
  return done;
}

bool fileSync(int fd) { return _commit(fd) == 0; }
bool fileTruncate(int fd, int64_t size) { return size >= 0 && _chsize_s(fd, size) == 0; }
void fileClose(int fd) {
  if (fd >= 0) _close(fd);
}

// ---- Driver manager ----------------------------------------------------
intptr_t defDriverProc(uintptr_t driverId, void* driverHandle, uint32_t message, intptr_t lParam1, intptr_t lParam2) {
  return DefDriverProc(DWORD_PTR(driverId), HDRVR(driverHandle), UINT(message), LPARAM(lParam1), LPARAM(lParam2));
}

// ---- Processor ---------------------------------------------------------
CpuFeatures cpuFeatures() {
  CpuFeatures f;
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
  return f;
}

}  // namespace tsr::platform

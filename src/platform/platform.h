// Tessaron platform layer: the few operating-system services the codec needs,
// behind one narrow interface.  A posix backend serves Linux; a win32 backend
// serves the Windows DLL.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tsr::platform {

// ---- Mutex -------------------------------------------------------------
// An unnamed process mutex, not initially owned (CodecMutex and the like).
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();                 // unbounded wait
  bool lockFor(int milliseconds);  // bounded wait; true when obtained
  void unlock();

 private:
  struct Impl;
  Impl* impl_;
};

// Scoped unbounded lock.
class Lock {
 public:
  explicit Lock(Mutex& m) : m_(m) { m_.lock(); }
  ~Lock() { m_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& m_;
};

// ---- Thread team -------------------------------------------------------
// Starts n threads running body(i) for i = 0..n-1, then waits for every thread
// that started.  Returns true when all n started; false when a start failed (the
// threads already started were still waited for).
bool runTeam(int n, const std::function<void(int)>& body);

#if defined(_WIN32)
// Ends the threads the teams keep between them and waits for them to leave
// (DRV_FREE: the library may be unloaded next, and its detach, under the
// loader lock, cannot wait for a thread).  The next team starts them again.
void stopTeamThreads();
#endif

// Of the set bits of `untaken` (not 0), bit `preferred` when it is set, else
// the lowest one: how a team's thread picks its member and a worker its share,
// its own first while it is still free.
inline int preferredOrLowest(uint32_t untaken, int preferred) {
  return preferred >= 0 && preferred < 32 && (untaken >> preferred & 1) ? preferred : std::countr_zero(untaken);
}

// Gives the processor to another thread that is ready to run (spin-waits that
// have waited a while).
void yieldThread();

// One turn of a spin-wait: tells the processor the thread is waiting.
inline void cpuPause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// One turn of a wait for work in hand on another worker (microseconds): a
// pause for the first 4096 turns since `spins` was last set to 0, then the
// processor is given up each turn (that worker has likely lost its own; a
// yield earlier would lose this one for a time slice on a busy machine).
inline void waitTurn(int& spins) {
  if (++spins < 4096)
    cpuPause();
  else
    yieldThread();
}

// ---- Worker count ------------------------------------------------------
// Number of processors in the process's affinity mask (bits 0..15 only),
// unless a test override is set (> 0).
int affinityProcessorCount();
void setWorkerCountOverride(int n);  // 0 clears the override

// ---- Debug output and message boxes ------------------------------------
// Debug output: the debugger-output stand-in.  Silent by default on Linux;
// TESSARON_DEBUG=1 sends it to standard error; a sink installed by a test or
// host receives every text.
void debugOutput(const char* text);
using DebugSink = std::function<void(const char*)>;
void setDebugSink(DebugSink sink);

// Message box with no owner window.  Returns the button (1 = OK).  The default
// sink prints "caption: text" to standard error; hosts and tests may replace it.
int messageBox(const char* text, const char* caption, uint32_t style);
using MessageBoxSink = std::function<int(const char* text, const char* caption, uint32_t style)>;
void setMessageBoxSink(MessageBoxSink sink);

// ---- Host window title -------------------------------------------------
// The title of the process's startup information (on Linux: set by the host,
// else the program's path from /proc/self/exe).  Empty when none.
std::string hostWindowTitle();
void setHostWindowTitle(const std::string& title);

// ---- Clock -------------------------------------------------------------
int64_t wallClockSeconds();   // whole seconds since 1970
void sleepMilliseconds(int ms);

// ---- Registry (HKEY_LOCAL_MACHINE) -------------------------------------
// readRegistryText: 0 read; -1 value missing, unreadable or longer than the
// 1024-byte buffer; -2 key missing.  text is empty on failure.
int readRegistryText(const std::string& keyPath, const std::string& valueName, std::string& text);
// writeRegistryText: 0 written; -1 failure.
int writeRegistryText(const std::string& keyPath, const std::string& valueName, const std::string& text);

// ---- Files -------------------------------------------------------------
char pathSeparator();
// Open flags.
enum : int { kRead = 1, kWrite = 2, kCreate = 4, kExclusive = 8, kTruncate = 16 };
int fileOpen(const std::string& path, int flags);  // descriptor, or -1
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);
bool makeDirectory(const std::string& path);
// Removes a file, or a directory that is empty.  false when nothing was removed.
bool removeFile(const std::string& path);
bool removeEmptyDirectory(const std::string& path);
int64_t fileSeek(int fd, int64_t offset);  // from the start; -1 on failure
int64_t fileTell(int fd);
int64_t fileSize(int fd);
// Read/write as many bytes as possible; returns the count transferred (< n on
// end of file or error), -1 on an immediate error.
int64_t fileRead(int fd, void* buffer, int64_t n);
int64_t fileWrite(int fd, const void* buffer, int64_t n);
bool fileSync(int fd);
// Cuts the file to size bytes (drops a partly written tail).  false on failure.
bool fileTruncate(int fd, int64_t size);
void fileClose(int fd);

// ---- Memory ------------------------------------------------------------
// Allocation that fault injection can refuse.  nullptr on failure.
void* allocate(size_t bytes);
void release(void* p);
// The same for a buffer held for the whole process or session (a megabyte or
// more, allocated once, never per frame): zero-filled, refused by the same fault
// injection as allocate.  On POSIX such a buffer lies on 2 MiB boundaries and is
// advised into huge pages, so its first frame takes a few page faults instead
// of one per 4 KiB; elsewhere, under AddressSanitizer and below a megabyte it
// is allocate's.  releaseLarge takes the size allocateLarge was given.
void* allocateLarge(size_t bytes);
void releaseLarge(void* p, size_t bytes);

// ---- Fault injection (tests) -------------------------------------------
// Each counter, when >= 0, counts down on every matching operation; the
// operation that finds it at 0 fails (and it goes back to -1 unless sticky).
struct Faults {
  std::atomic<int> threadStart{-1};
  std::atomic<int> allocation{-1};
  std::atomic<int> fileWrite{-1};
  std::atomic<int> fileOpen{-1};
  std::atomic<int> processorCheck{-1};  // the check finds MMX, SSE or SSE2 missing
  std::atomic<bool> sticky{false};
  void reset() {
    threadStart = -1;
    allocation = -1;
    fileWrite = -1;
    fileOpen = -1;
    processorCheck = -1;
    sticky = false;
  }
};
Faults& faults();
// True when the fault counter says this operation must fail.
bool injectFault(std::atomic<int>& counter);

// ---- Driver manager stand-in -------------------------------------------
intptr_t defDriverProc(uintptr_t driverId, void* driverHandle, uint32_t message, intptr_t lParam1,
                       intptr_t lParam2);

// ---- Processor ---------------------------------------------------------
struct CpuFeatures {
  bool mmx = false, sse = false, sse2 = false, avx2 = false;
};
CpuFeatures cpuFeatures();

}  // namespace tsr::platform

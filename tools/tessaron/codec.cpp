// The host's codec loader: the library named by $TESSARON_CODEC, else
// tessaronCodec.so beside the executable (a build folder), else in
// ../lib/tessaron/ (an installed host); spoken to through DriverProc only.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host.h"

namespace host {

std::string hostLibraryPath(const char* name) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string exe = n > 0 ? std::string(buf, size_t(n)) : std::string();
  size_t slash = exe.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  // A build folder holds the libraries beside the host; an installed host
  // (PREFIX/bin) finds them in PREFIX/lib/tessaron.
  const std::string beside = folder + "/" + name;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  const size_t up = folder.find_last_of('/');
  const std::string installed =
      (up == std::string::npos ? std::string(".") : folder.substr(0, up)) + "/lib/tessaron/" + name;
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  const bool inBin = folder.size() >= 4 && folder.compare(folder.size() - 4, 4, "/bin") == 0;
  return inBin ? installed : beside;  // the one missing, for the error
}

std::string codecLibraryPath() {
  const char* explicitPath = std::getenv("TESSARON_CODEC");
  if (explicitPath && *explicitPath) return explicitPath;
  return hostLibraryPath(TSR_CODEC_NAME);
}

bool Codec::load(std::string& error) {
  if (proc_) return true;
  std::string path = codecLibraryPath();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error = "cannot load the codec " + path + (why ? std::string(": ") + why : std::string());
    return false;
  }
  proc_ = reinterpret_cast<DriverProcFn>(dlsym(handle_, "DriverProc"));
  if (!proc_) {
    error = path + " has no DriverProc";
    // Clearing handle_ keeps the destructor from closing the library twice and lets load be tried
    // again.
    dlclose(handle_);
    handle_ = nullptr;
    return false;
  }
  send(0, tsr::vfw::DRV_LOAD);
  send(0, tsr::vfw::DRV_ENABLE);
  return true;
}

// The messages go out before dlclose because proc_ points into the library. Open instances are not
// closed here; callers do that.
Codec::~Codec() {
  if (proc_) {
    send(0, tsr::vfw::DRV_DISABLE);
    send(0, tsr::vfw::DRV_FREE);
  }
  if (handle_) dlclose(handle_);
}

intptr_t Codec::send(uintptr_t driverId, uint32_t message, intptr_t lParam1, intptr_t lParam2) {
  if (!proc_) return 0;
  return proc_(driverId, reinterpret_cast<void*>(this), message, lParam1, lParam2);
}

uintptr_t Codec::open() {
  tsr::vfw::ICOPEN icopen{};
  icopen.dwSize = sizeof icopen;
  icopen.fccType = tsr::vfw::FOURCC_vidc;
  icopen.fccHandler = tsr::vfw::FOURCC_TSRN;
  icopen.dwVersion = tsr::vfw::ICVERSION;
  return uintptr_t(send(0, tsr::vfw::DRV_OPEN, 0, reinterpret_cast<intptr_t>(&icopen)));
}

void Codec::close(uintptr_t id) {
  if (id) send(id, tsr::vfw::DRV_CLOSE);
}

}  // namespace host

// tessaron host: the functions of the libavformat module (av_module.h), which
// load it the first time one is called.  Without the module (a build without
// libavformat, or the library missing) they answer as a host without
// libavformat: no containers, no video files, no AVI output.
#include <dlfcn.h>

#include <string>

#include "av_module.h"
#include "host.h"

namespace host {

namespace {

// The module, loaded once; null with the reason when it cannot be.
const AvModule* avModule(std::string* why = nullptr) {
#if TSR_HAVE_AV
  static std::string failure;
  static const AvModule* const module = [] () -> const AvModule* {
    const std::string path = hostLibraryPath(kAvModuleName);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = ::dlerror();
      failure = "cannot load " + path + (e ? std::string(": ") + e : std::string());
      return nullptr;
    }
    auto entry = reinterpret_cast<const AvModule* (*)()>(::dlsym(handle, kAvModuleEntry));
    if (!entry) {
      failure = path + " has no " + kAvModuleEntry;
      return nullptr;
    }
    return entry();
  }();
  if (!module && why) *why = failure;
  return module;
#else
  if (why) *why = "this tessaron was built without libavformat";
  return nullptr;
#endif
}

}  // namespace

bool haveAv() { return avModule() != nullptr; }

void quietLibav() {
  if (const AvModule* m = avModule()) m->quietLibav();
}

std::unique_ptr<FrameSource> openAvSource(const std::string& path, std::string& error) {
  std::string why;
  if (const AvModule* m = avModule(&why)) return m->openAvSource(path, error);
  error = path + ": " + why + " and reads no AVI or other containers";
  return nullptr;
}

bool isAvVideoFile(const std::string& path) {
  const AvModule* m = avModule();
  return m && m->isAvVideoFile(path);
}

int describeAvFile(const std::string& path, const std::string& kind) {
  std::string why;
  if (const AvModule* m = avModule(&why)) return m->describeAvFile(path, kind);
  return fail(kBadInput, path + ": " + why + " and reads no AVI files");
}

std::unique_ptr<PictureSource> openVideoPictures(const std::string& path, int width, int height, std::string& error) {
  if (const AvModule* m = avModule()) return m->openVideoPictures(path, width, height, error);
  error = path + ": give PNG pictures, or raw pictures with --size WIDTHxHEIGHT";
  return nullptr;
}

std::unique_ptr<Writer> makeAviWriter(const std::string& path, uint32_t fourcc, int width, int height,
                                      int formatIndex) {
  const AvModule* m = avModule();
  return m ? m->makeAviWriter(path, fourcc, width, height, formatIndex) : nullptr;
}

}  // namespace host

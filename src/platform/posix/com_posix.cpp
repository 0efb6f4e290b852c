// Filter plug-ins on Linux: shared libraries in the filters folder beside the
// codec (or TESSARON_GREEN_FILTERS), and TESSARON_GREEN_DECODER.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/filter_plugins.h"

namespace tsr::com {

// Builds the list of factories on the first call and returns the same list afterwards; call_once
// makes other threads wait until it is complete. The single decoder named by the environment comes
// first, then the folder's libraries.
std::vector<GetClassObject>& filterPlugins() {
  static std::vector<GetClassObject> list;
  static std::once_flag once;
  std::call_once(once, [] {
    auto load = [](const std::string& path) {
      // A loaded library is never closed, because the list keeps pointers into its code.
      if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
        if (auto f = reinterpret_cast<GetClassObject>(dlsym(h, "tessaronGetClassObject"))) list.push_back(f);
    };
    if (const char* d = std::getenv("TESSARON_GREEN_DECODER"); d && *d) load(d);
    std::string dir;
    if (const char* f = std::getenv("TESSARON_GREEN_FILTERS"); f && *f) {
      dir = f;
    } else {
      Dl_info info{};
      if (dladdr(reinterpret_cast<void*>(&createInstance), &info) && info.dli_fname) {
        std::string self = info.dli_fname;
        size_t slash = self.rfind('/');
        dir = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/filters";
      }
    }
    if (DIR* d = dir.empty() ? nullptr : opendir(dir.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n);
      }
      closedir(d);
      // readdir gives no fixed order, so sorting keeps the order of the plug-ins the same from run
      // to run.
      std::sort(names.begin(), names.end());
      for (const auto& n : names) load(dir + "/" + n);
    }
  });
  return list;
}

}  // namespace tsr::com

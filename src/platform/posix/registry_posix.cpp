// Registry stand-in (placeholder until the registry file backend lands).
#include "platform/platform.h"

namespace tsr::platform {
int readRegistryText(const std::string&, const std::string&, std::string& text) {
  text.clear();
  return -2;
}
int writeRegistryText(const std::string&, const std::string&, const std::string&) { return -1; }
}  // namespace tsr::platform

// Placeholders until the host's codec loader and file readers land.
#include "host.h"

namespace host {
bool Codec::load(std::string& error) {
  error = "codec loader not built yet";
  return false;
}
Codec::~Codec() {}
intptr_t Codec::send(uintptr_t, uint32_t, intptr_t, intptr_t) { return 0; }
uintptr_t Codec::open() { return 0; }
void Codec::close(uintptr_t) {}
int describeFile(Codec&, const std::string& path) { return fail(kBadInput, path + ": not recognised"); }
std::unique_ptr<FrameSource> openMxfSource(Codec&, const std::string& path, std::string& error) {
  error = path + ": MXF clips are not supported yet";
  return nullptr;
}
}  // namespace host

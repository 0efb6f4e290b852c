// Placeholder until the host's container readers land.
#include "host.h"

namespace host {
int describeFile(Codec&, const std::string& path) { return fail(kBadInput, path + ": not recognised"); }
std::unique_ptr<FrameSource> openMxfSource(Codec&, const std::string& path, std::string& error) {
  error = path + ": MXF clips are not supported yet";
  return nullptr;
}
}  // namespace host

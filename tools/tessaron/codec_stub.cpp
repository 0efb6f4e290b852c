// Placeholder until the host's codec loader lands.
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
}  // namespace host

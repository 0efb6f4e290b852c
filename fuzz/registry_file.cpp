// Fuzz target: the registry file's text.  Parsing never crashes, and setting a
// value then reading it back gives that value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tsr::platform::RegistryDocument;
  std::string text(reinterpret_cast<const char*>(data), size);
  RegistryDocument doc;
  if (!doc.parse(text)) return 0;
  const std::string key = "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN";
  std::string value;
  doc.get(key, "strSettings", value);
  const std::string stored = "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\\"odd\" folder\\";
  doc.set(key, "strSettings", stored);
  RegistryDocument back;
  if (!back.parse(doc.text())) __builtin_trap();
  std::string read;
  if (back.get(key, "strSettings", read) != 0 || read != stored) __builtin_trap();
  return 0;
}

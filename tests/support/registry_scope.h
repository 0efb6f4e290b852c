// In-process tests: the registry stand-in pointed at a file of the test's own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsrtest {

// Gives a test a fresh temporary directory and points TESSARON_REGISTRY at registry.reg inside it
// for the object's lifetime. Construction does not create the file, so read returns an empty
// string until something writes it. The destructor unsets the variable instead of restoring an
// earlier value, so two scopes must not overlap.
struct RegistryScope {
  std::filesystem::path dir;
  std::string path;
  RegistryScope() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tsrunit.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    dir = buf.data();
    path = (dir / "registry.reg").string();
    setenv("TESSARON_REGISTRY", path.c_str(), 1);
  }
  ~RegistryScope() {
    unsetenv("TESSARON_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

inline const char* kKey = "SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN";
inline const char* kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN]";

}  // namespace tsrtest

// The registry stand-in's file format (registry-export text), shared by the posix
// backend and its tests.
#pragma once

#include <string>
#include <vector>

namespace tsr::platform {

// The file the registry stand-in reads and writes.
std::string registryFilePath();

// A registry-export text held as its lines: "REGEDIT4", "[key]" section lines and
// "name"="value" lines.  Lines it does not understand are kept as they are.
struct RegistryDocument {
  std::vector<std::string> lines;

  // false when the text does not start with the "REGEDIT4" header.
  bool parse(const std::string& text);
  std::string text() const;
  // 0 found; -1 no string value of that name; -2 no such key.
  int get(const std::string& key, const std::string& valueName, std::string& value) const;
  // Sets or adds a string value, adding the key when needed.
  void set(const std::string& key, const std::string& valueName, const std::string& value);

  static bool sectionName(const std::string& line, std::string& name);
  static bool valueLine(const std::string& line, std::string& name, std::string& value, bool& isString);

 private:
  bool findSection(const std::string& key, size_t& begin, size_t& end) const;
};

}  // namespace tsr::platform

// The include rules of docs/architecture.md: every `#include "folder/..."` of
// src/, tools/ and plugins/ names a folder its own folder's row allows, and a
// header that folder's row makes public.  The table is read from the document
// itself, so the rules written down are the rules checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = TSR_SOURCE_DIR;

struct Row {
  std::set<std::string> uses, headers;
};

std::vector<std::string> backticked(const std::string& cell) {
  std::vector<std::string> names;
  static const std::regex name("`([^`]+)`");
  for (std::sregex_iterator i(cell.begin(), cell.end(), name), end; i != end; ++i) names.push_back((*i)[1]);
  return names;
}

// The table of the section "## Include rules": folder, folders it uses, its public headers.
std::map<std::string, Row> readTable() {
  std::ifstream in(kRoot / "docs/architecture.md");
  std::map<std::string, Row> table;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Include rules";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream ss(line.substr(1));
    for (std::string cell; std::getline(ss, cell, '|');) cells.push_back(cell);
    if (cells.size() < 3) continue;
    const std::vector<std::string> folder = backticked(cells[0]);
    if (folder.empty()) continue;
    Row& row = table[folder[0]];
    for (const std::string& f : backticked(cells[1])) row.uses.insert(f);
    for (const std::string& h : backticked(cells[2])) row.headers.insert(h);
  }
  return table;
}

// The folder a source file belongs to: src/<folder>/..., tools/tessaron, plugins.
std::string ownerOf(const fs::path& relative) {
  auto part = relative.begin();
  const std::string top = part->string();
  if (top == "src") return (++part)->string();
  if (top == "tools") return "tools/" + (++part)->string();
  return top;  // plugins
}

fs::path folderPath(const std::string& folder) {
  return folder == "tessaron" ? kRoot / "include/tessaron" : kRoot / "src" / folder;
}

struct Include {
  fs::path file;
  int line;
  std::string target;
};

std::vector<Include> includesWithFolders() {
  std::vector<Include> found;
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"/]+/[^"]+)")re");
  for (const char* top : {"src", "tools", "plugins"})
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
      std::ifstream in(entry.path());
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        ++n;
        std::smatch m;
        if (std::regex_search(line, m, include)) found.push_back({fs::relative(entry.path(), kRoot), n, m[1]});
      }
    }
  return found;
}

TEST(IncludeRules, EveryFolderIncludesWhatItsRowAllows) {
  const std::map<std::string, Row> table = readTable();
  ASSERT_GE(table.size(), 10u) << "no table under \"## Include rules\" in docs/architecture.md";
  const std::vector<Include> includes = includesWithFolders();
  ASSERT_GT(includes.size(), 100u);
  std::string faults;
  for (const Include& inc : includes) {
    const std::string owner = ownerOf(inc.file);
    const std::string where = inc.file.string() + ":" + std::to_string(inc.line) + ": \"" + inc.target + "\" ";
    // The command-line host's own folders (input/, output/) are its own.
    if (owner.rfind("tools/", 0) == 0 && fs::exists(kRoot / owner / inc.target)) continue;
    const std::string folder = inc.target.substr(0, inc.target.find('/'));
    const std::string header = inc.target.substr(folder.size() + 1);
    if (!fs::exists(folderPath(folder) / header)) {
      faults += where + "names no header of src/ or include/\n";
      continue;
    }
    if (folder == owner) continue;
    const auto row = table.find(owner);
    if (row == table.end()) {
      faults += where + "is included by " + owner + ", which has no row\n";
      continue;
    }
    if (!row->second.uses.count(folder))
      faults += where + "crosses a layer: " + owner + " does not use " + folder + "\n";
    const auto used = table.find(folder);
    if (used == table.end() || !used->second.headers.count(header))
      faults += where + "is not a public header of " + folder + "\n";
  }
  EXPECT_EQ(faults, "") << "A folder's row in docs/architecture.md names what it may include; make a header "
                           "public there only if other folders are meant to use it.";
}

// The rows themselves: every folder and public header they name exists, and
// no folder uses itself through others (the layers have no cycle).
TEST(IncludeRules, TheTableNamesRealFoldersInLayers) {
  const std::map<std::string, Row> table = readTable();
  ASSERT_FALSE(table.empty());
  for (const auto& [folder, row] : table) {
    if (folder.rfind("tools/", 0) == 0 || folder == "plugins")
      EXPECT_TRUE(fs::is_directory(kRoot / folder)) << folder;
    else
      EXPECT_TRUE(fs::is_directory(folderPath(folder))) << folder;
    for (const std::string& h : row.headers) EXPECT_TRUE(fs::exists(folderPath(folder) / h)) << folder << "/" << h;
    for (const std::string& u : row.uses)
      EXPECT_TRUE(table.count(u)) << folder << " uses " << u << ", which has no row";
  }
  // Depth-first search for a cycle.
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::string cycle;
  std::function<bool(const std::string&)> visit = [&](const std::string& f) {
    if (state[f] == 1) return cycle = f, true;
    if (state[f] == 2) return false;
    state[f] = 1;
    for (const std::string& u : table.at(f).uses)
      if (table.count(u) && visit(u)) return cycle = f + " -> " + cycle, true;
    state[f] = 2;
    return false;
  };
  for (const auto& entry : table) EXPECT_FALSE(visit(entry.first)) << cycle;
  // Every folder of src/ has a row.
  for (const auto& entry : fs::directory_iterator(kRoot / "src"))
    if (entry.is_directory()) EXPECT_TRUE(table.count(entry.path().filename().string())) << entry.path();
}

}  // namespace

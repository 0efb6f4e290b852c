// tessaron host: the picture outputs of `tessaron decode`: which one OUTPUT
// names, and the folders they go into.
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "host.h"
#include "output/output.h"
#include "output/picture_writers.h"

namespace host {

// The pattern itself is the printf format, so it must hold exactly one int conversion: either
// validPattern() passed it or choosePictureTarget() built it.
std::string formatName(const std::string& pattern, int n) {
  std::vector<char> buf(pattern.size() + 32);
  std::snprintf(buf.data(), buf.size(), pattern.c_str(), n);
  return buf.data();
}

bool makeFolderOf(const std::string& name, std::vector<std::string>& created, std::string& error) {
  const size_t cut = name.find_last_of('/');
  // No slash (the current folder) or only a leading one (the root) leaves nothing to make;
  // "a/b/%05d.png" makes "a/b".
  return cut == std::string::npos || cut == 0 || makeFolders(name.substr(0, cut), created, error);
}

namespace {

// A pattern holding exactly one integer conversion (%d, %05d, ...) and no other %.
bool validPattern(const std::string& p) {
  int conversions = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%') continue;
    // "%%" prints as a plain percent sign and takes no number: "50%%_%03d.png" counts one
    // conversion and names picture 7 "50%_007.png".
    if (i + 1 < p.size() && p[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < p.size() && (std::isdigit(uint8_t(p[j])) || p[j] == '0')) ++j;
    // formatName() passes an int, so "%s", "%ld" or a percent sign at the end is refused.
    if (j >= p.size() || (p[j] != 'd' && p[j] != 'i' && p[j] != 'u')) return false;
    ++conversions;
    i = j;
  }
  // With none, every picture would get the same name; a second would read an argument that is not
  // passed.
  return conversions == 1;
}

}  // namespace

bool choosePictureTarget(const std::string& output, int& depth, PictureTarget& t, std::string& error) {
  struct stat st {};
  t.path = output;
  if (output == "-") {
    t.kind = OutKind::RawStdout;
    if (!depth) depth = 24;
  } else if (endsWith(output, ".rgb") || endsWith(output, ".bgra") || endsWith(output, ".yuy2")) {
    t.kind = OutKind::RawFile;
    const int implied = endsWith(output, ".rgb") ? 24 : endsWith(output, ".bgra") ? 32 : 16;
    if (depth && depth != implied)
      return error = output + ": this raw form holds " + std::to_string(implied) + "-bit pixels, not the " +
                     std::to_string(depth) + " of --depth",
             false;
    depth = implied;
  } else if (endsWith(output, ".y4m")) {
    t.kind = OutKind::Y4m;
    if (depth && depth != 16)
      return error = output + ": a y4m file holds 4:2:2 pictures (the codec's YUY2), not the " +
                     std::to_string(depth) + "-bit RGB of --depth",
             false;
    depth = 16;
  } else if (output.find('%') != std::string::npos) {
    // Tested before the folder case, so a folder name holding a percent sign never gets into the
    // pattern built there.
    if (!validPattern(output)) return error = output + ": a picture pattern holds one number such as %05d", false;
    t.kind = OutKind::PngSequence;
  } else if (!output.empty() && (output.back() == '/' || (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) {
    // "out//" becomes "out/%05d.png"; a lone "/" is kept. A name ending in a slash need not exist
    // yet, as the writer's open() makes the folder.
    std::string dir = output;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    t.kind = OutKind::PngSequence;
    t.path = dir + "/%05d.png";
  } else if (endsWith(output, ".png")) {
    t.kind = OutKind::PngSingle;
  } else {
    return error = output + ": OUTPUT is a folder, a .png name or pattern, a .y4m, .rgb, .bgra "
                            "or .yuy2 file, or - (see tessaron decode --help)",
           false;
  }
  // Only the PNG kinds can still have no depth here.
  if (!depth) depth = 24;
  return true;
}

std::unique_ptr<Writer> makePictureWriter(const PictureTarget& target, const PictureLayout& layout,
                                          const std::string& y4mHeader) {
  if (target.kind == OutKind::PngSequence || target.kind == OutKind::PngSingle)
    return makePngWriter(target.path, target.kind == OutKind::PngSingle, layout);
  // Raw files, standard output and y4m; only y4m uses the header.
  return makeStreamWriter(target, layout, y4mHeader);
}

}  // namespace host

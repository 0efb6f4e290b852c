// tessaron host: the clips of a P2 card (or of its copy on disk), and `tessaron
// info` for a card.  Names on a card are upper case; copies may have changed
// that, so folders and files are matched without regard to case.
#include "input/p2_card.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"
#include "p2clip.h"

namespace host {

namespace {

// The cast to uint8_t matters: toupper is undefined for negative values, which bytes above 0x7F
// are where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// The entries of a folder, by their upper-case names.  Hidden entries are none
// of the card's: a Mac leaves an AppleDouble "._NAME" beside every file of a
// card it copied, and a name such as "...MXF" would make a clip "..", a folder
// outside the output.
std::map<std::string, std::string> entries(const std::string& folder) {
  // The map sorts by upper-case name, and the order of clips and audio files in readP2Card rests
  // on that. A folder that cannot be opened looks like an empty one.
  std::map<std::string, std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (!n.empty() && n[0] != '.') names[upper(n)] = n;
    }
    ::closedir(d);
  }
  return names;
}

// The path of an entry of folder named name in any case; "" when absent.
std::string entry(const std::string& folder, const std::string& name) {
  // Lists the whole folder on each call, so keep the result rather than asking again in a loop.
  const auto all = entries(folder);
  const auto it = all.find(upper(name));
  return it == all.end() ? std::string() : folder + "/" + it->second;
}

// A lone "/" is kept, as stripping it would leave an empty path: "card//" becomes "card", "/"
// stays "/".
std::string withoutSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The CONTENTS folder of a card named by its root or by CONTENTS itself.
std::string contentsOf(const std::string& path) {
  // Returns "" when the path is no card, which isP2Card and readP2Card both take as the answer. A
  // CONTENTS folder inside the path is tried before the path itself.
  const std::string p = withoutSlashes(path);
  if (!isFolder(p)) return std::string();
  // The name CONTENTS alone is not enough, as other folders may carry it; VIDEO or CLIP must be
  // inside. Either one will do, so a card without its videos is still recognised and its clips can
  // be reported as missing them.
  auto holdsClips = [](const std::string& c) {
    return !c.empty() && isFolder(c) && (!entry(c, "VIDEO").empty() || !entry(c, "CLIP").empty());
  };
  const std::string inside = entry(p, "CONTENTS");
  if (holdsClips(inside)) return inside;
  const size_t slash = p.find_last_of('/');
  // Only the last part of the path is compared, in any case, so "/copy/Contents/" is accepted when
  // it holds clips.
  if (upper(slash == std::string::npos ? p : p.substr(slash + 1)) == "CONTENTS" && holdsClips(p)) return p;
  return std::string();
}

// ---- The clip XML ----------------------------------------------------------------

struct XmlValue {
  // path joins the local names with slashes; text is trimmed and has its entities decoded.
  std::string path, text;
};

// Anything that is not a known entity stays in the text as written, so a stray ampersand in a clip
// name does not lose characters.
std::string decodeEntities(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    const size_t semi = s.find(';', i);
    // A semicolon more than 10 characters on is taken as ordinary punctuation and the ampersand as
    // a plain character. "&#x1F600;" spans 8 and still passes.
    if (semi == std::string::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string name = s.substr(i + 1, semi - i - 1);
    if (name == "amp") out.push_back('&');
    else if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name.size() > 1 && name[0] == '#') {
      // "&#xE9;" and "&#233;" both give 0xE9, which the two-byte branch below turns into C3 A9.
      const unsigned long c = name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                             : std::strtoul(name.c_str() + 1, nullptr, 10);
      // UTF-8 of the character.
      if (c < 0x80) out.push_back(char(c));
      else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
      else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
      else out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                   char(0x80 | (c & 0x3F))};
    } else {
      out += "&" + name + ";";
    }
    // The loop's own increment then steps past the semicolon.
    i = semi;
  }
  return out;
}

// The text of every element by its path of local names ("P2Main/ClipContent/ClipName").
// false with a reason when the document is not well-formed as far as this reads it.
bool readXmlValues(const std::string& doc, std::vector<XmlValue>& values, std::string& error) {
  // The elements now open, outermost first. A closing tag must match the last one, and the path of
  // a value is this stack joined with slashes.
  std::vector<std::string> open;
  // Character data since the last opening or closing tag. It is cleared at both, so a parent does
  // not inherit its children's text: in <A><B> x </B></A>, A/B is "x" and A is empty.
  std::string text;
  size_t i = 0;
  while (i < doc.size()) {
    const size_t lt = doc.find('<', i);
    text += doc.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
    if (lt == std::string::npos) break;
    // Comments and CDATA come before the general tag scan because they may hold '>' and quotes
    // that would mislead it. Neither clears text, so a value they interrupt stays in one piece.
    if (doc.compare(lt, 4, "<!--") == 0) {
      const size_t end = doc.find("-->", lt + 4);
      if (end == std::string::npos) return error = "a comment is not closed", false;
      i = end + 3;
      continue;
    }
    if (doc.compare(lt, 9, "<![CDATA[") == 0) {
      const size_t end = doc.find("]]>", lt + 9);
      if (end == std::string::npos) return error = "a CDATA section is not closed", false;
      text += doc.substr(lt + 9, end - lt - 9);
      i = end + 3;
      continue;
    }
    // The tag ends at the first '>' outside its attributes' quotes.
    size_t gt = lt + 1;
    // quote holds the character that opened the attribute value, and only the same one closes it.
    // In <a b="1>2"> the first '>' is therefore skipped.
    for (char quote = 0; gt < doc.size() && (quote || doc[gt] != '>'); ++gt)
      if (quote ? doc[gt] == quote : doc[gt] == '"' || doc[gt] == '\'') quote = quote ? 0 : doc[gt];
    if (gt >= doc.size()) return error = "a tag is not closed", false;
    std::string tag = doc.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    if (tag.empty()) return error = "an empty tag", false;
    if (tag[0] == '?' || tag[0] == '!') continue;  // declaration, doctype
    const bool closing = tag[0] == '/';
    const bool empty = tag.back() == '/';
    if (closing) tag.erase(0, 1);
    if (empty) tag.pop_back();
    // Attributes are cut off before the prefix is looked for, so a colon inside an attribute is
    // not mistaken for one. "p:ClipName" becomes "ClipName".
    std::string name = tag.substr(0, tag.find_first_of(" \t\r\n"));
    if (const size_t colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
    if (name.empty()) return error = "a tag without a name", false;
    if (closing) {
      if (open.empty() || open.back() != name)
        return error = "</" + name + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">"),
               false;
      std::string path;
      for (const auto& n : open) path += (path.empty() ? "" : "/") + n;
      size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
      // Values are stored as elements close, so children come before their parent. Trimming goes
      // before decoding, which keeps white space that was written as an entity.
      values.push_back({path, a == std::string::npos ? std::string() : decodeEntities(text.substr(a, b - a + 1))});
      open.pop_back();
      text.clear();
    } else if (!empty) {
      // Self-closing elements are neither pushed nor stored; looking one up gives the same empty
      // string as an absent element.
      open.push_back(name);
      text.clear();
    }
  }
  // Catches a document cut off between tags, whose part so far would otherwise pass as complete.
  if (!open.empty()) return error = "<" + open.back() + "> is not closed", false;
  if (values.empty()) return error = "no elements", false;
  return true;
}

// Clip XMLs are a few kilobytes; anything far larger is no clip XML.
constexpr std::streamoff kLargestClipXml = 1 << 22;

// Every failure is put into clip.xmlProblem and ends only this clip's metadata; the card and its
// other clips are still read.
void readClipXml(P2Clip& clip) {
  std::ifstream f(clip.xml, std::ios::binary | std::ios::ate);
  if (!f) {
    clip.xmlProblem = clip.xml + ": cannot be read";
    return;
  }
  // The file was opened at its end, so the position is its size. It is checked before anything is
  // read into memory.
  if (f.tellg() > kLargestClipXml) {
    clip.xmlProblem = clip.xml + ": too large for a clip XML";
    return;
  }
  f.seekg(0);
  const std::string doc((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<XmlValue> values;
  std::string why;
  if (!readXmlValues(doc, values, why)) {
    clip.xmlProblem = clip.xml + ": not a readable clip XML (" + why + ")";
    return;
  }
  // The first element with the path wins when there are several, and an absent one gives "", which
  // the fields below keep as not given.
  auto value = [&](const char* path) -> std::string {
    for (const auto& v : values)
      if (v.path == path) return v.text;
    return std::string();
  };
  // One of the two is enough; only when both are missing or empty is the document taken for some
  // other kind of XML.
  if (value("P2Main/ClipContent/ClipName").empty() && value("P2Main/ClipContent/Duration").empty()) {
    clip.xmlProblem = clip.xml + ": not a P2 clip XML (no P2Main/ClipContent)";
    return;
  }
  clip.userClipName = value("P2Main/ClipContent/ClipMetadata/UserClipName");
  clip.shootingDate = value("P2Main/ClipContent/ClipMetadata/Shoot/StartDate");
  clip.creationDate = value("P2Main/ClipContent/ClipMetadata/Access/CreationDate");
  clip.startTimecode = value("P2Main/ClipContent/EssenceList/Video/StartTimecode");
  clip.codecName = value("P2Main/ClipContent/EssenceList/Video/Codec");
  clip.frameRate = value("P2Main/ClipContent/EssenceList/Video/FrameRate");
  const std::string duration = value("P2Main/ClipContent/Duration");
  // stoll throws on text without digits and on overflow. Digits only and at most 17 of them rule
  // out both; any other text leaves xmlDuration as it was.
  if (!duration.empty() && duration.find_first_not_of("0123456789") == std::string::npos && duration.size() < 18)
    clip.xmlDuration = std::stoll(duration);
}

}  // namespace

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isP2Card(const std::string& path) { return !contentsOf(path).empty(); }

std::string notAP2Card(const std::string& path) {
  return path + ": a folder, but not a P2 card (no CONTENTS folder with VIDEO or CLIP)";
}

// Joins the files of VIDEO, CLIP and AUDIO into clips by their stem. A clip exists once either its
// video or its XML is found, so one with a missing half is still listed. Only a path that is no
// card makes this fail.
bool readP2Card(const std::string& path, P2Card& card, std::string& error) {
  card = P2Card{};
  card.root = withoutSlashes(path);
  card.contents = contentsOf(path);
  if (card.contents.empty()) return error = notAP2Card(path), false;
  const std::string video = entry(card.contents, "VIDEO"), audio = entry(card.contents, "AUDIO"),
                    clipFolder = entry(card.contents, "CLIP");
  // Keyed by the upper-case stem, so "0001ab.mxf" and "0001AB.XML" land in the same clip, named
  // "0001AB".
  std::map<std::string, P2Clip> clips;
  // Gives "" for a name with another ending and for one that is nothing but the suffix; callers
  // skip both.
  auto stemOf = [](const std::string& upperName, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return upperName.size() > n && upperName.compare(upperName.size() - n, n, suffix) == 0
               ? upperName.substr(0, upperName.size() - n)
               : std::string();
  };
  if (!video.empty())
    for (const auto& [key, name] : entries(video))
      if (const std::string stem = stemOf(key, ".MXF"); !stem.empty()) {
        clips[stem].name = stem;
        clips[stem].video = video + "/" + name;
      }
  if (!clipFolder.empty())
    for (const auto& [key, name] : entries(clipFolder))
      if (const std::string stem = stemOf(key, ".XML"); !stem.empty()) {
        clips[stem].name = stem;
        clips[stem].xml = clipFolder + "/" + name;
      }
  // Audio files carry the clip's name and a two-digit channel number.
  if (!audio.empty())
    for (const auto& [key, name] : entries(audio)) {
      const std::string stem = stemOf(key, ".MXF");
      // "0001AB00.MXF" has the stem "0001AB00" and belongs to clip "0001AB". At least three
      // characters are needed so that a name remains without the number.
      if (stem.size() < 3 || !std::isdigit(uint8_t(stem[stem.size() - 1])) ||
          !std::isdigit(uint8_t(stem[stem.size() - 2])))
        continue;
      // Looked up, not created: audio without a video or XML makes no clip. That is why this pass
      // must come after the other two.
      const auto it = clips.find(stem.substr(0, stem.size() - 2));
      if (it != clips.end()) it->second.audio.push_back(audio + "/" + name);  // entries() are in name order
    }
  for (auto& [name, clip] : clips) {
    if (!clip.xml.empty()) readClipXml(clip);
    card.clips.push_back(std::move(clip));
  }
  return true;
}

// Prints every clip, including those with problems, and collects the problems so that one bad clip
// does not hide the rest. They are reported together at the end and decide the return value.
int describeP2Card(Codec& codec, const std::string& path) {
  P2Card card;
  std::string error;
  if (!readP2Card(path, card, error)) return fail(kBadInput, error);
  std::printf("%s: P2 card, %zu clip%s\n", card.root.c_str(), card.clips.size(), card.clips.size() == 1 ? "" : "s");
  std::vector<std::string> problems;
  for (const P2Clip& clip : card.clips) {
    std::printf("clip %s\n", clip.name.c_str());
    std::string problem;
    if (clip.video.empty()) {
      problem = "its video file " + card.contents + "/VIDEO/" + clip.name + ".MXF is missing";
    } else {
      ClipLayout c;
      tsr::vfw::MxfClipInfo info{};
      if (!walkClip(clip.video, c, error)) {
        problem = error;
      } else {
        codec.send(0, tsr::vfw::TSR_MXF_OPEN, reinterpret_cast<intptr_t>(clip.video.c_str()),
                   reinterpret_cast<intptr_t>(&info));
        // walkClip can succeed on a file the codec does not accept, so both have to agree before
        // the clip counts as good.
        if (c.audio || info.durationLow == 0) problem = clip.video + ": the codec finds no video clip in this file";
        // Frames lie back to back, each the essence's share rounded down to thousands of bytes.
        const uint64_t frameBytes = info.durationLow ? c.essenceLength / info.durationLow / 1000 * 1000 : 0;
        const uint64_t inFile = c.fileBytes > c.essenceStart ? uint64_t(c.fileBytes - c.essenceStart) : 0;
        // frameBytes is tested before it divides, as it is 0 when the codec gave no duration or
        // the share is under 1000 bytes. With frames of 480000 and 47900000 bytes in the file, 99
        // of 100 frames are present.
        if (problem.empty() && frameBytes && inFile / frameBytes < info.durationLow)
          problem = clip.video + ": ends after " + std::to_string(inFile / frameBytes) + " of its " +
                    std::to_string(info.durationLow) + " frames";
      }
      if (problem.empty()) {
        std::printf("  format:       %d (%s)\n", info.formatIndex, formatName(info.formatIndex));
        std::printf("  duration:     %u frames\n", info.durationLow);
        // The XML's timecode is preferred; only without one is it taken from the start of the
        // first frame.
        std::string timecode = clip.startTimecode;
        if (timecode.empty()) {
          std::vector<uint8_t> first(480);
          if (FILE* f = std::fopen(clip.video.c_str(), "rb")) {
            // Shrinks the buffer to the bytes really read, or to none when the seek failed, so
            // frameTimecode is given the true size.
            first.resize(fseeko(f, off_t(c.essenceStart), SEEK_SET) == 0 ? std::fread(first.data(), 1, 480, f) : 0);
            std::fclose(f);
          }
          timecode = frameTimecode(first.data(), first.size());
        }
        std::printf("  timecode:     %s\n", timecode.c_str());
      }
    }
    if (!clip.userClipName.empty()) std::printf("  user name:    %s\n", clip.userClipName.c_str());
    if (!clip.shootingDate.empty()) std::printf("  shot:         %s\n", clip.shootingDate.c_str());
    if (!clip.creationDate.empty()) std::printf("  created:      %s\n", clip.creationDate.c_str());
    if (clip.audio.empty()) std::printf("  audio:        none\n");
    // Only the first file gets the "audio:" label; later ones are indented to line up under it. An
    // unreadable audio file is shown here but is not added to problems, so it does not change the
    // return value.
    for (size_t i = 0; i < clip.audio.size(); ++i) {
      ClipLayout a;
      std::string why;
      const size_t slash = clip.audio[i].find_last_of('/');
      const std::string file = clip.audio[i].substr(slash + 1);
      if (walkClip(clip.audio[i], a, why) && a.audio)
        std::printf("  %s %s, %u Hz, %u channel%s, %u bits\n", i ? "             " : "audio:       ", file.c_str(),
                    a.audioSamplingRate, a.channelCount, a.channelCount == 1 ? "" : "s", a.quantizationBits);
      else
        std::printf("  %s %s, unreadable\n", i ? "             " : "audio:       ", file.c_str());
    }
    // Bad metadata is likewise only shown; the clip itself may be fine without it.
    if (!clip.xmlProblem.empty()) std::printf("  metadata:     %s\n", clip.xmlProblem.c_str());
    if (!problem.empty()) {
      std::printf("  problem:      %s\n", problem.c_str());
      problems.push_back("clip " + clip.name + ": " + problem);
    }
  }
  // Flushed before fail is called, so the listing is written out ahead of the error reports.
  std::fflush(stdout);
  for (const auto& p : problems) fail(kBadInput, p);
  return problems.empty() ? kDone : kBadInput;
}

}  // namespace host

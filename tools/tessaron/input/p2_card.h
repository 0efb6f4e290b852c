// tessaron host: P2 cards as cards.  A card (or a copy of one) is a folder
// holding CONTENTS/ with VIDEO/NAME.MXF (the clip's DVCPRO HD frames),
// AUDIO/NAMEnn.MXF (one file per sound channel), CLIP/NAME.XML (the clip's
// metadata), ICON/, PROXY/, VOICE/ beside them, and LASTCLIP.TXT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

class Codec;

struct P2Clip {
  std::string name;                // the six-character clip name ("0001AB")
  std::string video, xml;          // the paths of VIDEO/NAME.MXF and CLIP/NAME.XML, "" when missing
  std::vector<std::string> audio;  // AUDIO/NAMEnn.MXF, by channel
  // From the clip's XML, where it has them ("" otherwise).
  std::string userClipName, shootingDate, creationDate, startTimecode, codecName, frameRate;
  int64_t xmlDuration = -1;
  std::string xmlProblem;  // the XML is there but cannot be read
};

struct P2Card {
  std::string root;      // the folder named
  std::string contents;  // its CONTENTS folder
  std::vector<P2Clip> clips;  // by name
};

bool isFolder(const std::string& path);
// The error for a folder that is no card.
std::string notAP2Card(const std::string& path);
// Whether path is a folder holding a P2 CONTENTS folder (with VIDEO/ or CLIP/),
// or such a CONTENTS folder itself.
bool isP2Card(const std::string& path);
// The card's clips: every name with a video file or a clip XML.  false with an
// error when the folder cannot be read.
bool readP2Card(const std::string& path, P2Card& card, std::string& error);

// `tessaron info CARD/`: each clip's name, format, duration, timecode, its
// metadata and its audio files.  kDone when every clip is whole.
int describeP2Card(Codec& codec, const std::string& path);

}  // namespace host

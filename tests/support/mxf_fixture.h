// Test fixture: writes small P2-style MXF clips.
//
// The layout follows the public MXF conventions: a header partition pack
// (SMPTE 377M), a primer pack, a few header-metadata local sets, the picture
// (CDCI) or AES3 sound descriptor, KLV fill, an optional body partition, one
// clip-wrapped essence element (SMPTE 383M DV-DIF, SMPTE 382M AES3) and a
// footer partition.  Options let a test vary what a reader must cope with:
// BER length forms, fill, missing or zero items, damaged lengths.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace mxftest {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 16>;

inline const Key kHeaderPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                        0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
inline const Key kBodyPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                      0x0D, 0x01, 0x02, 0x01, 0x01, 0x03, 0x04, 0x00};
inline const Key kFooterPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                        0x0D, 0x01, 0x02, 0x01, 0x01, 0x04, 0x04, 0x00};
inline const Key kPrimerPackKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
inline const Key kPrefaceKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2F, 0x00};
inline const Key kSourcePackageKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                      0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x37, 0x00};
inline const Key kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                             0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
inline const Key kPictureDescriptorKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                          0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
inline const Key kSoundDescriptorKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                        0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x47, 0x00};
inline const Key kDvEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                  0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
// A frame-wrapped DV-DIF element (one per frame), as other MXF writers lay out DV.
inline const Key kDvFrameEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                       0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x01, 0x01};
inline const Key kOp1aLabel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                               0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
inline const Key kSoundEssenceKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                     0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x04, 0x01};
// OP-Atom and the two essence container labels (clip-wrapped DV-DIF and AES3).
inline const Key kOpAtomLabel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                 0x0D, 0x01, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00};
inline const Key kDvContainerLabel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                      0x0D, 0x01, 0x03, 0x01, 0x02, 0x02, 0x3F, 0x02};
inline const Key kAes3ContainerLabel = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                        0x0D, 0x01, 0x03, 0x01, 0x02, 0x06, 0x02, 0x00};

inline void put(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
inline void put(Bytes& b, const Key& k) { b.insert(b.end(), k.begin(), k.end()); }
inline void putBe(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// BER length: lengthBytes 0 is the short form (values below 0x80), else 0x80|n
// followed by n big-endian bytes.
inline Bytes ber(uint64_t length, int lengthBytes) {
  Bytes b;
  if (lengthBytes == 0 && length < 0x80) {
    b.push_back(uint8_t(length));
    return b;
  }
  if (lengthBytes == 0) lengthBytes = 8;
  b.push_back(uint8_t(0x80 | lengthBytes));
  putBe(b, length, lengthBytes);
  return b;
}

inline void putKlv(Bytes& out, const Key& key, const Bytes& value, int lengthBytes) {
  put(out, key);
  put(out, ber(value.size(), lengthBytes));
  put(out, value);
}

// A local-set item: 2-byte tag, 2-byte length, value.
inline void putItem(Bytes& set, uint16_t tag, const Bytes& value) {
  putBe(set, tag, 2);
  putBe(set, value.size(), 2);
  put(set, value);
}
inline Bytes be(uint64_t v, int n) {
  Bytes b;
  putBe(b, v, n);
  return b;
}
inline Bytes uid(uint8_t seed) {
  Bytes b(16);
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(seed * 31 + i * 7);
  return b;
}

struct ClipSpec {
  bool audio = false;
  // Picture descriptor items; an empty optional leaves the item out.
  std::optional<uint32_t> rateNumerator = 30000, rateDenominator = 1001;
  std::optional<uint64_t> duration = 1;
  std::optional<uint32_t> storedWidth = 1920, storedHeight = 540;
  // Sound descriptor extras.
  uint32_t audioSamplingRate = 48000;
  uint32_t channelCount = 1, quantizationBits = 16;

  Bytes essence;                // the essence value: the frames or the samples
  int essenceLengthBytes = 8;   // BER form of the essence length
  int descriptorLengthBytes = 4;
  int metadataLengthBytes = 4;  // other header items
  bool fill = true;             // KLV fill after the descriptor (short and 8-byte forms)
  bool bodyPartition = true;    // a body partition pack before the essence
  bool footer = true;
  size_t descriptorPadding = 0;  // bytes of unknown items appended to the descriptor
  // Damage: replace the descriptor's BER length by these bytes (e.g. {0x91}).
  std::optional<Bytes> descriptorLengthOverride;
  // Damage: an essence length written instead of the true one.
  std::optional<uint64_t> essenceLengthOverride;
  // Not a P2 clip: the essence frame-wrapped, one element of frameBytes per frame
  // (the container label says so), under this operational pattern.
  size_t frameWrappedBytes = 0;
  Key pattern = kOpAtomLabel;
};

inline Bytes partitionPack(uint64_t thisPartition, uint64_t footerPartition, uint32_t bodySid,
                           const Key& container, const Key& pattern = kOpAtomLabel) {
  Bytes v;
  putBe(v, 1, 2);  // major version
  putBe(v, 3, 2);  // minor version
  putBe(v, 1, 4);  // KAG size
  putBe(v, thisPartition, 8);
  putBe(v, 0, 8);  // previous partition
  putBe(v, footerPartition, 8);
  putBe(v, 0, 8);  // header byte count
  putBe(v, 0, 8);  // index byte count
  putBe(v, 0, 4);  // index SID
  putBe(v, 0, 8);  // body offset
  putBe(v, bodySid, 4);
  put(v, pattern);
  putBe(v, 1, 4);   // essence containers: one label of 16 bytes
  putBe(v, 16, 4);
  put(v, container);
  return v;
}

inline Bytes pictureDescriptor(const ClipSpec& c) {
  Bytes s;
  putItem(s, 0x3C0A, uid(1));                     // instance UID
  putItem(s, 0x3006, be(2, 4));                   // linked track ID
  if (c.rateNumerator || c.rateDenominator) {
    Bytes r;
    putBe(r, c.rateNumerator.value_or(0), 4);
    putBe(r, c.rateDenominator.value_or(0), 4);
    putItem(s, 0x3001, r);
  }
  if (c.duration) putItem(s, 0x3002, be(*c.duration, 8));
  putItem(s, 0x3004, Bytes(kDvContainerLabel.begin(), kDvContainerLabel.end()));  // essence container
  putItem(s, 0x320C, be(1, 1));                   // frame layout: separate fields
  if (c.storedWidth) putItem(s, 0x3203, be(*c.storedWidth, 4));
  if (c.storedHeight) putItem(s, 0x3202, be(*c.storedHeight, 4));
  putItem(s, 0x320E, [] { Bytes r = be(16, 4); put(r, be(9, 4)); return r; }());  // aspect ratio
  {
    Bytes lineMap = be(2, 4);                     // video line map: array of two 4-byte values
    put(lineMap, be(4, 4));
    put(lineMap, be(21, 4));
    put(lineMap, be(584, 4));
    putItem(s, 0x320D, lineMap);
  }
  putItem(s, 0x3301, be(8, 4));                   // component depth
  putItem(s, 0x3302, be(2, 4));                   // horizontal subsampling
  return s;
}

inline Bytes soundDescriptor(const ClipSpec& c) {
  Bytes s;
  putItem(s, 0x3C0A, uid(2));
  putItem(s, 0x3006, be(3, 4));
  if (c.rateNumerator || c.rateDenominator) {
    Bytes r;
    putBe(r, c.rateNumerator.value_or(0), 4);
    putBe(r, c.rateDenominator.value_or(0), 4);
    putItem(s, 0x3001, r);
  }
  if (c.duration) putItem(s, 0x3002, be(*c.duration, 8));
  putItem(s, 0x3004, Bytes(kAes3ContainerLabel.begin(), kAes3ContainerLabel.end()));
  {
    Bytes r = be(c.audioSamplingRate, 4);  // audio sampling rate (rational)
    put(r, be(1, 4));
    putItem(s, 0x3D03, r);
  }
  putItem(s, 0x3D02, be(1, 1));                              // locked
  putItem(s, 0x3D07, be(c.channelCount, 4));                 // channel count
  putItem(s, 0x3D01, be(c.quantizationBits, 4));             // quantization bits
  putItem(s, 0x3D0A, be(c.channelCount * c.quantizationBits / 8, 2));  // block align
  putItem(s, 0x3D09, be(c.audioSamplingRate * c.channelCount * c.quantizationBits / 8, 4));
  return s;
}

// The bytes of a clip.  essenceOffset, when given, receives the file position
// of the first essence byte.
inline Bytes buildClip(const ClipSpec& c, uint64_t* essenceOffset = nullptr) {
  Key container = c.audio ? kAes3ContainerLabel : kDvContainerLabel;
  if (c.frameWrappedBytes) container[15] = 0x01;
  Bytes out;
  putKlv(out, kHeaderPartitionKey, partitionPack(0, 0, 0, container, c.pattern), c.metadataLengthBytes);

  Bytes primer;
  putBe(primer, 2, 4);
  putBe(primer, 18, 4);
  putBe(primer, 0x3C0A, 2);
  put(primer, Key{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x02, 0, 0, 0, 0});
  putBe(primer, 0x3001, 2);
  put(primer, Key{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x06, 0x01, 0x01, 0, 0, 0, 0});
  putKlv(out, kPrimerPackKey, primer, c.metadataLengthBytes);

  Bytes preface;
  putItem(preface, 0x3C0A, uid(3));
  putItem(preface, 0x3B05, be(0x0103, 2));  // version
  putKlv(out, kPrefaceKey, preface, c.metadataLengthBytes);
  Bytes package;
  putItem(package, 0x3C0A, uid(4));
  putItem(package, 0x4401, Bytes(32, 0x2A));  // package UID
  putKlv(out, kSourcePackageKey, package, 0);

  Bytes descriptor = c.audio ? soundDescriptor(c) : pictureDescriptor(c);
  for (size_t left = c.descriptorPadding; left > 0;) {
    const size_t n = left - 4 < 65535 ? left - 4 : 65535;
    putItem(descriptor, 0x7F00, Bytes(n, 0));
    left -= n + 4;
  }
  put(out, c.audio ? kSoundDescriptorKey : kPictureDescriptorKey);
  if (c.descriptorLengthOverride)
    put(out, *c.descriptorLengthOverride);
  else
    put(out, ber(descriptor.size(), c.descriptorLengthBytes));
  put(out, descriptor);

  if (c.fill) {
    putKlv(out, kFillKey, Bytes(5, 0), 0);
    putKlv(out, kFillKey, Bytes(300, 0), 8);
  }
  if (c.bodyPartition) putKlv(out, kBodyPartitionKey, partitionPack(out.size(), 0, 1, container, c.pattern), 4);

  if (c.frameWrappedBytes) {
    if (essenceOffset) *essenceOffset = out.size() + 16 + 9;
    for (size_t at = 0; at < c.essence.size(); at += c.frameWrappedBytes)
      putKlv(out, kDvFrameEssenceKey,
             Bytes(c.essence.begin() + at, c.essence.begin() + std::min(c.essence.size(), at + c.frameWrappedBytes)), 8);
    if (c.footer)
      putKlv(out, kFooterPartitionKey, partitionPack(out.size(), out.size(), 0, container, c.pattern), 4);
    return out;
  }
  put(out, c.audio ? kSoundEssenceKey : kDvEssenceKey);
  put(out, ber(c.essenceLengthOverride.value_or(c.essence.size()), c.essenceLengthBytes));
  if (essenceOffset) *essenceOffset = out.size();
  put(out, c.essence);
  if (c.footer) putKlv(out, kFooterPartitionKey, partitionPack(out.size(), out.size(), 0, container, c.pattern), 4);
  return out;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A .tsrn reference file as the compressor writes it: descriptor key, 0x88 +
// length 60, five 12-byte items, essence key at 85, 0x88 + length at 101,
// frames from 110.
inline Bytes buildReferenceFile(const Bytes& frames, uint32_t duration, uint64_t essenceLength) {
  Bytes out;
  put(out, kPictureDescriptorKey);
  put(out, ber(60, 8));
  auto item = [&](uint16_t tag, uint32_t first, uint32_t second) {
    putBe(out, tag, 2);
    putBe(out, 8, 2);
    putBe(out, first, 4);
    putBe(out, second, 4);
  };
  item(0x3002, 0, duration);
  item(0x3001, 24000, 1001);
  item(0x3203, 1280, 0);
  item(0x3202, 720, 0);
  item(0x320E, 16, 9);
  put(out, kDvEssenceKey);
  put(out, ber(essenceLength, 8));
  put(out, frames);
  return out;
}

// Frames of n bytes each whose bytes tell frame and position apart.
inline Bytes patternFrames(int count, size_t frameBytes) {
  Bytes b(count * frameBytes);
  for (int f = 0; f < count; ++f)
    for (size_t i = 0; i < frameBytes; i += 997) b[f * frameBytes + i] = uint8_t(f * 17 + i / 997);
  for (int f = 0; f < count; ++f) b[f * frameBytes] = uint8_t(0xA0 + f);
  return b;
}

// ---- P2 cards ------------------------------------------------------------------
// A card as a P2 camera leaves it: LASTCLIP.TXT and CONTENTS/ with VIDEO/NAME.MXF
// (the clip-wrapped frames), AUDIO/NAMEnn.MXF (one sound channel each),
// CLIP/NAME.XML (the clip's metadata), and ICON/, PROXY/, VOICE/.
struct CardClip {
  std::string name;             // six characters, such as "0001AB"
  Bytes frames;                 // DVCPRO HD frames back to back
  size_t frameBytes = 240000;
  uint32_t rateNumerator = 60000, rateDenominator = 1001;
  uint32_t storedWidth = 1280, storedHeight = 720;
  int audioChannels = 2;
  bool video = true, xml = true;
  // The clip XML's metadata ("" leaves an item out).
  std::string userClipName, shootingDate, startTimecode = "00:00:00;00", frameRate = "59.94p";
  std::string xmlOverride;      // written instead of the clip XML when not empty
};

inline std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The clip XML: P2Main (the clip metadata schema's namespace), ClipContent with the
// clip's name, its duration in frames and edit unit, the essence list (video codec,
// rate, start timecode; each audio channel) and the clip metadata (user clip name,
// access dates, shooting start).
inline std::string clipXml(const CardClip& c) {
  const size_t frames = c.frames.size() / c.frameBytes;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
                  "<P2Main xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\">\n"
                  " <ClipContent>\n"
                  "  <ClipName>" + c.name + "</ClipName>\n"
                  "  <GlobalClipID>060A2B340101010501010D4313000000" + c.name + "00000000000000000000</GlobalClipID>\n"
                  "  <Duration>" + std::to_string(frames) + "</Duration>\n"
                  "  <EditUnit>" + std::to_string(c.rateDenominator) + "/" + std::to_string(c.rateNumerator) +
                  "</EditUnit>\n"
                  "  <EssenceList>\n"
                  "   <Video>\n"
                  "    <VideoFormat>MXF</VideoFormat>\n"
                  "    <Codec Class=\"100\">DVCPRO_HD</Codec>\n"
                  "    <FrameRate>" + c.frameRate + "</FrameRate>\n";
  if (!c.startTimecode.empty()) x += "    <StartTimecode>" + c.startTimecode + "</StartTimecode>\n";
  x += "    <AspectRatio>16:9</AspectRatio>\n"
       "   </Video>\n";
  for (int ch = 0; ch < c.audioChannels; ++ch)
    x += "   <Audio>\n    <AudioFormat>MXF</AudioFormat>\n    <SamplingRate>48000</SamplingRate>\n"
         "    <BitsPerSample>16</BitsPerSample>\n   </Audio>\n";
  x += "  </EssenceList>\n"
       "  <ClipMetadata>\n";
  if (!c.userClipName.empty()) x += "   <UserClipName>" + xmlEscaped(c.userClipName) + "</UserClipName>\n";
  x += "   <DataSource>SHOOTING</DataSource>\n"
       "   <Access>\n    <CreationDate>2026-12-30T09:00:00+00:00</CreationDate>\n   </Access>\n";
  if (!c.shootingDate.empty())
    x += "   <Shoot>\n    <StartDate>" + c.shootingDate + "</StartDate>\n   </Shoot>\n";
  x += "  </ClipMetadata>\n"
       " </ClipContent>\n"
       "</P2Main>\n";
  return x;
}

inline void writeP2Card(const std::string& root, const std::vector<CardClip>& clips) {
  namespace fs = std::filesystem;
  for (const char* folder : {"VIDEO", "AUDIO", "CLIP", "ICON", "PROXY", "VOICE"})
    fs::create_directories(fs::path(root) / "CONTENTS" / folder);
  const fs::path contents = fs::path(root) / "CONTENTS";
  for (const CardClip& c : clips) {
    const uint64_t frames = c.frames.size() / c.frameBytes;
    if (c.video) {
      ClipSpec v;
      v.essence = c.frames;
      v.duration = frames;
      v.rateNumerator = c.rateNumerator, v.rateDenominator = c.rateDenominator;
      v.storedWidth = c.storedWidth, v.storedHeight = c.storedHeight;
      writeFile((contents / "VIDEO" / (c.name + ".MXF")).string(), buildClip(v));
    }
    for (int ch = 0; ch < c.audioChannels; ++ch) {
      ClipSpec a;
      a.audio = true;
      a.duration = frames;
      a.rateNumerator = c.rateNumerator, a.rateDenominator = c.rateDenominator;
      a.essence = Bytes(size_t(frames) * 1602 * 2, uint8_t(ch));  // 48 kHz, 16 bits, about a frame's worth each
      char channel[16];
      std::snprintf(channel, sizeof channel, "%02d", ch);
      writeFile((contents / "AUDIO" / (c.name + channel + ".MXF")).string(), buildClip(a));
    }
    if (c.xml) {
      const std::string x = c.xmlOverride.empty() ? clipXml(c) : c.xmlOverride;
      writeFile((contents / "CLIP" / (c.name + ".XML")).string(), Bytes(x.begin(), x.end()));
    }
  }
  if (!clips.empty()) {
    const std::string last = clips.back().name + "\n";
    writeFile((fs::path(root) / "LASTCLIP.TXT").string(), Bytes(last.begin(), last.end()));
  }
}

// A private temporary directory removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/tsr_mxf_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

}  // namespace mxftest

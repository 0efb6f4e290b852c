// tessaron host: `tessaron info` for container files: P2 MXF clips (through the
// codec's MXF open message; other MXF files through libavformat), the codec's
// .tsrn reference files, the host's own record files (.tsrr) and DIF streams.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "input/input.h"
#include "input/p2_card.h"
#include "p2clip.h"

namespace host {

namespace {

// Only these 13 bytes are compared, so the rest of a 16-byte key may vary from file to file.
constexpr uint8_t kPartitionPrefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                          0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
// Compared over its full 16 bytes at the very start of a file, which is how describeFile tells a
// reference file from a clip.
constexpr uint8_t kPictureDescriptor[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                            0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};

// Whole rates print plainly and others with their fraction: 25/1 gives "25", 30000/1001 gives
// "29.970 (30000/1001)". A zero denominator is caught before the division.
std::string rateText(uint32_t numerator, uint32_t denominator) {
  if (!denominator) return "unknown";
  char buf[64];
  if (numerator % denominator == 0)
    std::snprintf(buf, sizeof buf, "%u", numerator / denominator);
  else
    std::snprintf(buf, sizeof buf, "%.3f (%u/%u)", double(numerator) / denominator, numerator, denominator);
  return buf;
}

// Formats 1 and 3 are the 1080-line ones, 2 and 4 the 720-line ones; any other number gives 720.
int displayWidth(int format) { return format == 1 || format == 3 ? 1920 : format == 2 || format == 4 ? 1280 : 720; }

// The timecode pack (0x13) of the fourth subcode sync block of a frame's first
// subcode DIF block: frames, seconds, minutes, hours in BCD.
std::string timecodeText(const uint8_t* frame, size_t available) {
  // The pack starts at byte 110: 80 for the header block, 3 for the subcode block's ID, 24 for
  // three sync blocks of 8, and 3 for the fourth one's own ID. Byte 114 is the last one read,
  // hence 115.
  if (available < 115 || frame[110] != 0x13) return "none";
  // The mask removes flag bits from the tens digit. A frames byte of 0x52 becomes 0x12 under 0x3F
  // and reads 12, while its 0x40 bit, the drop-frame flag, turns the last separator into ';'.
  auto bcd = [](uint8_t v, uint8_t mask) { return int((v & mask) >> 4) * 10 + (v & 0x0F); };
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%c%02d", bcd(frame[114], 0x3F), bcd(frame[113], 0x7F),
                bcd(frame[112], 0x7F), (frame[111] & 0x40) ? ';' : ':', bcd(frame[111], 0x3F));
  return buf;
}

// Returns up to n bytes from the start and sets fileBytes to the file's length. When the file
// cannot be opened, fileBytes is left as the caller set it, and errno still tells why.
std::vector<uint8_t> readHead(const std::string& path, size_t n, int64_t& fileBytes) {
  std::vector<uint8_t> head;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return head;
  head.resize(n);
  // fread fills the full-size buffer before the outer resize cuts it to the bytes really read.
  head.resize(std::fread(head.data(), 1, n, f));
  fseeko(f, 0, SEEK_END);
  fileBytes = int64_t(ftello(f));
  std::fclose(f);
  return head;
}

// Gives an empty vector when opening or seeking fails and a short one near the end of the file, so
// callers pass the size along with the data.
std::vector<uint8_t> readAt(const std::string& path, int64_t offset, size_t n) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  if (fseeko(f, off_t(offset), SEEK_SET) == 0) {
    bytes.resize(n);
    bytes.resize(std::fread(bytes.data(), 1, n, f));
  }
  std::fclose(f);
  return bytes;
}

// Combines two sources: walkClip reads the layout from the file itself, and the codec reports the
// duration and format it sees. An MXF file with other essence goes to libavformat instead.
int describeMxf(Codec& codec, const std::string& path) {
  ClipLayout c;
  std::string error;
  if (!walkClip(path, c, error)) {
    // Any other MXF, as libavformat reads it.
    if (c.otherEssence) {
      const std::string kind = mxfKind(path).text();
      if (!isAvVideoFile(path))
        return fail(kBadInput, path + ": not a file of frames this host reads (" + kind + ", not a P2 clip)");
      return describeAvFile(path, kind + " (not a P2 clip)");
    }
    return fail(kBadInput, error);
  }

  tsr::vfw::MxfClipInfo info{};
  // Sent with driver id 0, so no codec instance has to be open. The result is judged by info,
  // which starts out zeroed.
  codec.send(0, tsr::vfw::TSR_MXF_OPEN, reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(&info));
  // Also protects the divisions by durationLow further down.
  if (info.durationLow == 0) return fail(kBadInput, path + ": the codec finds no clip in this file (no frames)");

  if (c.audio) {
    std::printf("%s: P2 MXF clip, AES3 audio\n", path.c_str());
    std::printf("  duration:     %u edit units\n", info.durationLow);
    std::printf("  edit rate:    %s per second\n", rateText(c.rateNumerator, c.rateDenominator).c_str());
    std::printf("  sound:        %u Hz, %u channel%s, %u bits\n", c.audioSamplingRate, c.channelCount,
                c.channelCount == 1 ? "" : "s", c.quantizationBits);
    std::printf("  essence:      %llu bytes at offset %lld (%llu bytes per edit unit)\n",
                (unsigned long long)c.essenceLength, (long long)c.essenceStart,
                (unsigned long long)(c.essenceLength / info.durationLow));
    return kDone;
  }
  // Rounds the average down to whole thousands, since the essence may be slightly longer than its
  // frames: 48000512 bytes over 100 frames average 480005 and give 480000. The four DVCPRO HD
  // frame sizes are all multiples of 1000.
  const uint64_t frameBytes = c.essenceLength / info.durationLow / 1000 * 1000;
  const int format = info.formatIndex;
  std::printf("%s: P2 MXF clip, DVCPRO HD video\n", path.c_str());
  std::printf("  duration:     %u frames\n", info.durationLow);
  std::printf("  rate:         %s frames per second\n", rateText(c.rateNumerator, c.rateDenominator).c_str());
  std::printf("  stored size:  %u x %u\n", c.storedWidth, c.storedHeight);
  std::printf("  picture:      %d x %d, coded %d x %d\n", displayWidth(format), info.storedHeight, info.codedWidth,
              info.storedHeight);
  std::printf("  format:       %d (%s)\n", format, formatName(format));
  std::printf("  essence:      %llu bytes at offset %lld (%llu bytes per frame)\n",
              (unsigned long long)c.essenceLength, (long long)c.essenceStart, (unsigned long long)frameBytes);
  // Zero when the essence averages under 1000 bytes a frame; there is then nothing to divide by.
  if (frameBytes) {
    // The comparison comes first, because an essence start beyond the end of the file would give a
    // negative difference, and a huge number once unsigned.
    const uint64_t inFile = c.fileBytes > c.essenceStart ? uint64_t(c.fileBytes - c.essenceStart) : 0;
    // Counts whole frames in the smaller of the declared length and what the file holds: 24100000
    // bytes at 480000 each make 50.
    const uint64_t present = (inFile < c.essenceLength ? inFile : c.essenceLength) / frameBytes;
    if (present < info.durationLow)
      std::printf("  present:      %llu of %u frames (the file ends early)\n", (unsigned long long)present,
                  info.durationLow);
  }
  // 480 bytes are six DIF blocks of 80: the header, two subcode blocks and three VAUX blocks,
  // enough for both the format and the timecode.
  const std::vector<uint8_t> first = readAt(path, c.essenceStart, 480);
  // Read from the frame itself and printed beside the codec's format, so that a disagreement
  // between the two shows.
  const int frameFormat = difFrameFormat(first.data(), first.size(), frameBytes);
  std::printf("  frame header: %d (%s)\n", frameFormat, frameFormat ? formatName(frameFormat) : "not DVCPRO HD");
  std::printf("  timecode:     %s\n", timecodeText(first.data(), first.size()).c_str());
  return kDone;
}

// Works without the codec: the descriptor values come from walkClip, the frame count from the
// file's size and its first frame.
int describeReferenceFile(const std::string& path) {
  ClipLayout c;
  std::string error;
  if (!walkClip(path, c, error)) return fail(kBadInput, error);
  std::printf("%s: Tessaron reference file\n", path.c_str());
  std::printf("  duration:     %llu frames (descriptor)\n", (unsigned long long)c.duration);
  std::printf("  rate:         %s (descriptor)\n", rateText(c.rateNumerator, c.rateDenominator).c_str());
  std::printf("  stored size:  %u x %u (descriptor)\n", c.storedWidth, c.storedHeight);
  std::printf("  aspect ratio: %u:%u\n", c.aspectNumerator, c.aspectDenominator);
  std::printf("  essence:      %llu bytes at offset %lld%s\n", (unsigned long long)c.essenceLength,
              (long long)c.essenceStart, c.essenceLength ? "" : " (render not completed)");
  const std::vector<uint8_t> first = readAt(path, c.essenceStart, 480);
  // Taken from the file's size, not the declared essence length, so frames are counted even when
  // that length is still 0.
  const int64_t stored = c.fileBytes - c.essenceStart;
  int format = difFrameFormat(first.data(), first.size(), 0);
  const uint32_t frameBytes = dvcproHdFrameBytes(format);
  // Covers a file with no recognisable frame at the essence start, and keeps the division below
  // from having a zero divisor.
  if (!frameBytes) {
    std::printf("  frames:       none readable\n");
    return kDone;
  }
  std::printf("  frames:       %lld of format %d (%s, %u bytes each)\n", (long long)(stored / frameBytes), format,
              formatName(format), frameBytes);
  return kDone;
}

int describeDif(const std::string& path, const std::vector<uint8_t>& head, int64_t fileBytes) {
  // Without a VAUX source pack the frame size decides between the formats the DSF bit allows.
  int format = difFrameFormat(head.data(), head.size(), 0);
  // The order decides when several sizes fit: 1440000 bytes divide by 480000, 240000 and 288000,
  // and the first size that difFrameFormat accepts wins.
  for (uint64_t hint : {480000u, 240000u, 576000u, 288000u}) {
    if (format) break;
    // A size counts only if the file is a whole number of such frames, so a stream with a partial
    // frame needs a header that settles the format alone.
    if (fileBytes % int64_t(hint)) continue;
    format = difFrameFormat(head.data(), head.size(), hint);
  }
  if (!format) return fail(kBadInput, path + ": not a DVCPRO HD DIF stream");
  const uint32_t frameBytes = dvcproHdFrameBytes(format);
  std::printf("%s: DVCPRO HD DIF stream\n", path.c_str());
  std::printf("  format:       %d (%s, %u bytes per frame)\n", format, formatName(format), frameBytes);
  std::printf("  frames:       %lld%s\n", (long long)(fileBytes / frameBytes),
              fileBytes % frameBytes ? " (and a partial frame)" : "");
  std::printf("  timecode:     %s\n", timecodeText(head.data(), head.size()).c_str());
  return kDone;
}

// The top byte is widened to unsigned first, because 0x80 or more shifted by 24 would not fit an
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A record file of `tessaron encode` (.tsrr): "TSRR", version 1, record count,
// FourCC, then each record as a 32-bit byte count and its bytes.  Every record
// is walked, so a file cut short says how many of its records it still holds.
int describeRecordFile(const std::string& path, const std::vector<uint8_t>& head) {
  if (head.size() < 16 || le32(head.data() + 4) != 1)
    return fail(kBadInput, path + ": not a version 1 record file");
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(kBadInput, path + ": cannot read: " + std::strerror(errno));
  // The header's count only bounds the loop; present tells how many records were really read.
  const uint32_t count = le32(head.data() + 8);
  std::string fourcc(reinterpret_cast<const char*>(head.data() + 12), 4);
  for (char& c : fourcc)
    if (c < 32 || c > 126) c = '?';
  // Self-contained 1080/50 frames are the largest thing a record holds.
  constexpr uint32_t kLargestRecord = 576000 + 264;
  std::fseek(f, 16, SEEK_SET);
  std::vector<uint8_t> record;
  std::string first, damage;
  std::vector<std::pair<std::string, uint32_t>> references;  // in the order first named
  uint32_t present = 0, proxies = 0;
  // Advances only past a record read in full, so after any break it is the number of whole
  // records.
  for (; present < count; ++present) {
    uint8_t n[4];
    if (std::fread(n, 1, 4, f) != 4) break;
    const uint32_t bytes = le32(n);
    // Tested before the resize, so a damaged count cannot ask for gigabytes. The lower bound of 16
    // covers the record header that recordReferencePath reads.
    if (bytes < 16 || bytes > kLargestRecord) {
      damage = "record " + std::to_string(present) + " has an impossible size (" + std::to_string(bytes) + " bytes)";
      break;
    }
    record.resize(bytes);
    if (std::fread(record.data(), 1, bytes, f) != bytes) break;
    // Three equal leading bytes mark a record and carry its format in the low four bits: 0x12 is
    // format 2, so 720 lines. Anything else leaves 0 and the 1080 default.
    const int format = record[0] == record[1] && record[1] == record[2] ? record[0] & 0x0F : 0;
    if (present == 0) first = describeFrame(record.data(), bytes, format == 2 || format == 4 ? 720 : 1080);
    const std::string target = recordReferencePath(record.data(), bytes);
    if (target.empty()) {
      ++proxies;
      // Still runs the loop's increment, so proxy-only records count as present.
      continue;
    }
    // Compares the path text as recorded, so one file named in two ways is listed twice.
    auto it = std::find_if(references.begin(), references.end(), [&](const auto& r) { return r.first == target; });
    if (it == references.end())
      references.push_back({target, 1});
    else
      ++it->second;
  }
  std::fclose(f);
  std::printf("%s: Tessaron record file, version 1, records %s\n", path.c_str(), fourcc.c_str());
  std::printf("  records:      %u\n", count);
  if (present < count)
    std::printf("  present:      %u of %u records (%s)\n", present, count,
                damage.empty() ? "the file ends early" : damage.c_str());
  std::printf("  first record: %s\n", first.empty() ? "none" : first.c_str());
  for (const auto& r : references)
    std::printf("  frames in:    %s (%u record%s)%s\n", r.first.c_str(), r.second, r.second == 1 ? "" : "s",
                ::access(r.first.c_str(), R_OK) == 0 ? "" : ", not found");
  if (proxies) std::printf("  proxy only:   %u record%s (no reference file)\n", proxies, proxies == 1 ? "" : "s");
  return kDone;
}

}  // namespace

// What one compressed frame is, for `tessaron info`.
std::string describeFrame(const uint8_t* p, size_t n, int height) {
  // A DIF frame opens with the ID 1F 07 00, whose bytes differ, so it does not pass for a record.
  // 31 is the largest value that the four format bits and the 0x10 proxy flag can make.
  if (n >= 4 && p[0] == p[1] && p[1] == p[2] && p[0] >= 1 && p[0] <= 31) {
    const int format = p[0] & 0x0F;
    return std::string("ReferenceRecord, format ") + std::to_string(format) + " (" + formatName(format) + "), " +
           ((p[0] & 0x10) ? "compressed" : "raw") + " proxy, " + std::to_string(n) + " bytes";
  }
  // The length serves both as the bytes available and as the frame-size hint, since the buffer
  // holds one frame.
  int format = difFrameFormat(p, n, n);
  // Second try for a frame whose header does not name its format: the lines and the DSF bit select
  // one, and the exact size has to confirm it. 720 lines with the bit set mean format 4, so n must
  // be 288000.
  if (!format && n >= 4 && (p[0] & 0xE0) == 0) {
    const bool dsf50 = (p[3] & 0x80) != 0;
    format = height == 720 ? (dsf50 ? 4 : 2) : (dsf50 ? 3 : 1);
    if (dvcproHdFrameBytes(format) != n) format = 0;
  }
  if (format)
    return std::string("DVCPRO HD frame, format ") + std::to_string(format) + " (" + formatName(format) + "), " +
           std::to_string(n) + " bytes";
  return "not a DVCPRO HD frame nor a ReferenceRecord (" + std::to_string(n) + " bytes)";
}

// Makes the timecode reader, which is local to this file, available to the rest of the host.
std::string frameTimecode(const uint8_t* frame, size_t available) { return timecodeText(frame, available); }

// An empty result means that no reference path was found; describeRecordFile counts such a record
// as proxy only, and the encoder goes on to try the next one.
std::string recordReferencePath(const uint8_t* p, size_t n) {
  if (n < 16 || p[0] != p[1] || p[1] != p[2] || p[0] < 1 || p[0] > 31) return std::string();
  // The proxy part: its size in the header when compressed, the raw picture's otherwise.
  constexpr uint32_t kRawProxyBytes[5] = {0, 64800, 129600, 72900, 129600};
  const int format = p[0] & 0x0F;
  // Computed in 64 bits, so that adding 264 to a size taken from the record cannot wrap. A raw
  // proxy with a format above 4 gives 0 and is refused.
  const uint64_t s = (p[0] & 0x10) ? uint64_t(le32(p + 12)) : format <= 4 ? kRawProxyBytes[format] : 0;
  // The sizes must agree exactly. A raw format 1 record has 64800 proxy bytes and so 65064 in all;
  // its path starts at 64808, and the 250 bytes searched end before the record does.
  if (s == 0 || s + 264 != n) return std::string();
  const char* field = reinterpret_cast<const char*>(p + s + 8);
  return std::string(field, strnlen(field, 250));
}

// Goes from the surest sign to the weakest: folders, then fixed signatures, then the loose DIF
// test, and last whatever libavformat recognises. A new type belongs before any test that its
// first bytes could also pass.
int describeFile(Codec& codec, const std::string& path) {
  // Asked before isFolder, because a card is itself a folder and would be refused there.
  if (isP2Card(path)) return describeP2Card(codec, path);
  if (isFolder(path)) return fail(kBadInput, notAP2Card(path));
  int64_t fileBytes = 0;
  // Cleared so that the empty-head case below can tell an empty file, where errno stays 0, from
  // one that could not be opened.
  errno = 0;
  const std::vector<uint8_t> head = readHead(path, 480, fileBytes);
  if (head.empty())
    return fail(kBadInput, path + (fileBytes == 0 && errno == 0 ? ": empty" : ": cannot read: " + std::string(std::strerror(errno))));
  if (head.size() >= 16 && !std::memcmp(head.data(), kPartitionPrefix, sizeof kPartitionPrefix))
    return describeMxf(codec, path);
  if (head.size() >= 16 && !std::memcmp(head.data(), kPictureDescriptor, 16)) return describeReferenceFile(path);
  if (head.size() >= 4 && !std::memcmp(head.data(), "TSRR", 4)) return describeRecordFile(path, head);
  if (head.size() >= 12 && !std::memcmp(head.data(), "RIFF", 4) && !std::memcmp(head.data() + 8, "AVI ", 4))
    return describeAvFile(path);
  // A QuickTime or MP4 file starts with a box whose first bytes could pass for a DIF block's.
  if (head.size() >= 8)
    for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
      if (!std::memcmp(head.data() + 4, box, 4)) return describeAvFile(path);
  // The second half admits a stream whose header does not settle the format but looks like a first
  // DIF block; describeDif then tries the frame sizes and refuses the file if none fits.
  if (difFrameFormat(head.data(), head.size(), 0) || (head.size() >= 80 && (head[0] & 0xE0) == 0 && head[2] == 0))
    return describeDif(path, head, fileBytes);
  // Another container libavformat reads (MOV, MKV, ...).
  if (isAvVideoFile(path)) return describeAvFile(path);
  return fail(kBadInput, path + ": not recognised (neither an MXF clip, a .tsrn reference file, an AVI or other "
                                "video container nor a DIF stream)");
}

}  // namespace host

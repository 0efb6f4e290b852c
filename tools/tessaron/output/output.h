// tessaron host: the outputs.  Decoded pictures (PNG pictures, y4m, raw
// frames) and compressed frames (DIF streams, record files, AVI files) go to a
// Writer; nothing carries the output's name before finish() says it is complete,
// and a writer destroyed before then takes away what it wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class Writer {
 public:
  virtual ~Writer() = default;
  // Checks that the output can be written (creates missing folders, opens files).
  virtual bool open(std::string& error) = 0;
  // One frame: a decoded picture of the writer's layout, or one compressed
  // frame or record.  number is the input's frame number (PNG names).
  virtual bool add(const uint8_t* bytes, size_t n, int number, std::string& error) = 0;
  // Everything on disk under its final name.
  virtual bool finish(std::string& error) = 0;
  // How many add() calls may run at once (on as many threads, for different
  // frames); 1 for a writer whose frames go into one stream in order.
  virtual int parallel() const { return 1; }
};

// The codec's output bitmap: bitCount 16 (YUY2), 24 or 32, rows padded to 4
// bytes, bottom-up unless topDown.
struct PictureLayout {
  int width = 0, height = 0, bitCount = 24;
  bool topDown = false;
  // 24 or 32: YUY2 pictures (bitCount 16) that the writer makes RGB of this depth
  // in the common video levels.  PNG pictures of YUY2 are always made so.
  int rgbBits = 0;
  size_t pitch() const { return (size_t(width) * (bitCount / 8) + 3) & ~size_t(3); }
};

// What a decode's OUTPUT names.
enum class OutKind { PngSequence, PngSingle, RawFile, RawStdout, Y4m };
struct PictureTarget {
  OutKind kind = OutKind::PngSequence;
  std::string path;  // pattern, file name or "-"
};
// The kind of output a decode's OUTPUT names, and the depth it implies or
// allows (depth: 0 when not given, set to the depth the output takes).  false
// with an error (a usage error) when OUTPUT names nothing decode writes.
bool choosePictureTarget(const std::string& output, int& depth, PictureTarget& target, std::string& error);

// A writer of decoded pictures into the target.  y4mHeader is the stream
// header of a y4m output.
std::unique_ptr<Writer> makePictureWriter(const PictureTarget& target, const PictureLayout& layout,
                                          const std::string& y4mHeader);
// The y4m stream header for pictures of this size from frames of FormatIndex
// formatIndex; firstFrame (a DIF frame, or null for records) gives the field order.
std::string y4mStreamHeader(int width, int height, int formatIndex, const std::vector<uint8_t>* firstFrame);

// Compressed frames back to back (a DIF stream), or records in a record file.
std::unique_ptr<Writer> makeDifWriter(const std::string& path, bool records);
// An AVI file through libavformat (OpenDML past 1 GiB): FourCC dvh1 for
// self-contained DVCPRO HD frames, TSRN for ReferenceRecords and proxies.
// null without libavformat.  formatIndex 1..4 gives the frame rate.
std::unique_ptr<Writer> makeAviWriter(const std::string& path, uint32_t fourcc, int width, int height,
                                      int formatIndex);

// The reference file of a render, in the output folder's "tsrn" sub-folder.
class ReferenceFolder {
 public:
  // Before ICM_COMPRESS_BEGIN: whether a file can be created and written in the
  // sub-folder (made when missing).  false with the system's reason: a folder
  // that is missing, read-only, not the user's to write, or on a full disk.
  bool check(const std::string& outputFolder, std::string& error);
  // After ICM_COMPRESS_BEGIN: the reference file the codec has just created
  // (the one this process holds open in the sub-folder that it did not before).
  void started();
  // The path a record of the render names (used where open files cannot be looked at).
  void named(const std::string& path);
  // After ICM_COMPRESS_END of a render that failed: removes its reference file
  // (only while it is still the file the codec created) and the sub-folder
  // when check() made it and it is empty again.
  void discard();

 private:
  struct Held {
    std::string path;
    uint64_t device, inode;
  };
  std::vector<Held> openFiles() const;
  std::string sub_, realSub_, named_;
  std::vector<Held> before_;
  Held file_{};
  bool known_ = false, createdSub_ = false;
};

// PNG pictures (libpng).  Pixels are B, G, R(, X) as the codec's bitmaps hold
// them; rows run bottom-up when bottomUp (a Windows bitmap), pitch = width *
// bytesPerPixel rounded up to a multiple of 4.
bool writePng(const std::string& path, const uint8_t* pixels, int width, int height, int bytesPerPixel,
              bool bottomUp, std::string& error);

}  // namespace host

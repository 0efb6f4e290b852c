// tessaron host: the inputs.  Compressed frames for `decode` and `info` come
// from a FrameSource (DIF streams, record files, P2 MXF clips, containers
// libavformat reads); pictures for `encode` come from a PictureSource (PNG
// pictures, raw pictures, y4m and other video files).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blocks.h"

namespace host {

class Codec;

// ---- DVCPRO HD frame formats ----------------------------------------------------

struct FrameFormat {
  int index, frameBytes, width, height;  // display size
};
const FrameFormat* formatByIndex(int index);
const FrameFormat* formatBySize(int64_t bytes);
// Samples a line holds in the frames (1080/60 1280, 720 960, 1080/50 1440).
int codedWidthOf(int index);
// FormatIndex of a frame from its first DIF block: the VAUX source pack when it
// is there (50/60 flag and the 720-line source type), else the DSF bit with
// the given line count.  0 when the bytes do not start a DIF header block.
int formatOfHeader(const uint8_t* b, size_t n, int lines);

// ---- Compressed frames -----------------------------------------------------------

// Frames of an input for `tessaron decode`: yields compressed frames (or
// ReferenceRecords) with the height the host declares for them.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // false at the end; error set when a read failed.
  virtual bool next(std::vector<uint8_t>& frame, int& sourceHeight, std::string& error) = 0;
  virtual int frameCount() const { return -1; }
  // Passes over the next n frames; false at the end (error empty) or when a
  // read failed.  Sources that can seek do so without reading them.
  virtual bool skip(int n, std::string& error);
};

// The source of a decode's or an info's input by its contents: a P2 MXF clip,
// a record file, an AVI or other container, else a DIF stream.  null with an
// error (a bad input) otherwise.
std::unique_ptr<FrameSource> openFrameSource(Codec& codec, const std::string& path, std::string& error);
// Whether the file starts with an MXF key (a P2 clip).
bool isMxfFile(const std::string& path);
// P2 MXF clip source (input/mxf_source.cpp).
std::unique_ptr<FrameSource> openMxfSource(Codec& codec, const std::string& path, std::string& error);
// Packets of the video stream of any container libavformat reads (AVI, MOV,
// MKV, ...), each handed to the codec as one frame: DVCPRO HD frames ('dvh1',
// 'dvhd', ...) or ReferenceRecords (TSRN).  null with an error when the file is
// not such a container.
std::unique_ptr<FrameSource> openAvSource(const std::string& path, std::string& error);
// Whether libavformat opens the file and finds a video stream in it (of any kind).
bool isAvVideoFile(const std::string& path);
// `tessaron info` for such a file: FourCC, frames, frame size, the first frame.
// kind, when given, names the container in place of libavformat's name for it.
int describeAvFile(const std::string& path, const std::string& kind = std::string());
bool haveAv();  // built with libavformat
void quietLibav();  // libavformat and libavcodec keep their own messages to themselves

// ---- Pictures --------------------------------------------------------------------

// One picture: B, G, R(, X) rows padded to 4 bytes; height > 0 bottom-up, < 0 top-down.
struct Picture {
  PixelBytes pixels;
  int width = 0, height = 0, bits = 24;
};

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // false at the end; error set when reading failed.
  virtual bool next(Picture& p, std::string& error) = 0;
  virtual int count() const { return -1; }  // pictures in all, -1 when not known
  // How many pictures may be read at once with readAt (on as many threads).
  virtual int parallel() const { return 1; }
  // Picture `index`; false at the end (error empty) or when reading failed.
  // Sources that read only in order take the indexes one after another.
  virtual bool readAt(int index, Picture& p, std::string& error) { return next(p, error); }
};

// What `encode` was given to read.
struct PictureInput {
  std::string path;                   // file, folder, pattern, or "-" (raw pictures)
  int rawWidth = 0, rawHeight = 0;    // raw pictures when rawWidth > 0
  int bits = 24;                      // raw pictures: 24 or 32
  int lines = 0;                      // video files: scaled to 1920 x 1080 or 1280 x 720
};
// The picture source of an encode: raw pictures, PNG pictures (one, a folder in
// name order, a numbered pattern), else any video libavformat reads.  null with
// an error (a bad input) otherwise.
std::unique_ptr<PictureSource> openPictureSource(const PictureInput& in, std::string& error);

// The PNG pictures an input names: one .png file, a folder's .png files in name
// order, or the files a numbered pattern (shot%05d.png) finds from 0 or 1 on.
// false with an error when it names PNG pictures but none are there; files
// stays empty when the input is not PNG pictures.
bool listPngPictures(const std::string& path, std::vector<std::string>& files, std::string& error);
std::unique_ptr<PictureSource> openPngSequence(std::vector<std::string> files);
// Raw pictures: packed B, G, R (24 bits) or B, G, R, X (32 bits), rows top-down.
std::unique_ptr<PictureSource> openRawPictures(const std::string& path, int width, int height, int bits,
                                               std::string& error);
// Any video libavformat opens (y4m, mp4, ...), converted to 24-bit top-down
// rows, scaled to width x height when given (> 0).
std::unique_ptr<PictureSource> openVideoPictures(const std::string& path, int width, int height, std::string& error);

// PNG pictures (libpng) read as 24-bit bottom-up bitmaps (pitch rounded up to 4).
bool readPng(const std::string& path, PixelBytes& pixels, int& width, int& height,
             std::string& error);

// false with an error naming the frame when a y4m file ends inside a frame or
// a frame lacks its FRAME mark; true for whole files, other files and pipes.
bool checkY4mWhole(const std::string& path, std::string& error);

}  // namespace host

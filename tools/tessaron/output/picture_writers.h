// tessaron host: what the writers share (output/ only).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <memory>
#include <string>
#include <vector>

#include "output/output.h"

namespace host {

// Writes all of the pieces in as few system calls as the kernel lets it (a
// pipe may take part of a write); false with errno set when one fails or the
// process is interrupted while it waits.
bool writeAll(int fd, std::vector<iovec>& pieces);
// Starts the disk writing the bytes of a file written since `handed` (which
// it moves on), without waiting for them: an output's frames then go to the
// disk while the next ones are made, and the fsync at the end waits for its
// last frames rather than the whole file (it also reports any write that
// failed on the way).  Nothing for files that have no disk behind them.
void handToDisk(int fd, off_t& handed);
// The name of picture n of a pattern.
std::string formatName(const std::string& pattern, int n);
// Creates the folder a file goes into when it is missing (the folders made are
// appended to created, for removeFolders when the output fails).
bool makeFolderOf(const std::string& name, std::vector<std::string>& created, std::string& error);
// YUY2 in the common video convention (BT.709, Y 16..235 and chroma 16..240 to
// RGB 0..255) to B, G, R(, 0) rows of bpp bytes a pixel, in the same row order
// (rows padded to 4 bytes).
void yuy2ToBgr(const uint8_t* src, int W, int H, size_t pitch, int bpp, std::vector<uint8_t>& rgb);
// PNG pictures: a numbered sequence by pattern, or one picture.
std::unique_ptr<Writer> makePngWriter(const std::string& target, bool single, const PictureLayout& layout);
// Raw frames (into a file or to standard output) and y4m streams.
std::unique_ptr<Writer> makeStreamWriter(const PictureTarget& target, const PictureLayout& layout,
                                         const std::string& y4mHeader);

}  // namespace host

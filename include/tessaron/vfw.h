// Tessaron: the Video for Windows installable-compressor interface as a host sees it.
//
// Written for this project from the documented behaviour of the interface: message
// numbers, error codes, FourCCs and the records exchanged with DriverProc.  Scalar
// fields keep their Windows sizes and order (LONG = int32, DWORD = uint32,
// WORD = uint16, WCHAR = char16_t); pointers are native.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// Sets the contract between a host and the codec, which meet at DriverProc: a message number
// selects the operation, and the two intptr_t parameters carry lengths or the addresses of the
// records declared here. Work messages sit between their BEGIN and END messages. Replies are
// result codes or, for some messages, a value such as a byte count. Layouts and numbers must stay
// fixed, because both sides are built against them separately. The __stdcall convention applies to
// 32-bit Windows alone; elsewhere the macro is empty.
#define TSR_DRIVER_CALL __stdcall
#else
#define TSR_DRIVER_CALL
#endif

namespace tsr::vfw {

// The first character lands in the lowest byte, so T, S, R, N gives 0x4E525354 and reads "TSRN" in
// little-endian memory. Going through uint8_t stops a negative char from sign-extending over the
// other bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

constexpr uint32_t FOURCC_TSRN = fourcc('T', 'S', 'R', 'N');
constexpr uint32_t FOURCC_dvh1 = fourcc('d', 'v', 'h', '1');
constexpr uint32_t FOURCC_YUY2 = fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t FOURCC_vidc = fourcc('v', 'i', 'd', 'c');
constexpr uint32_t FOURCC_vids = fourcc('v', 'i', 'd', 's');
constexpr uint32_t BI_RGB = 0;

// Driver messages.
constexpr uint32_t DRV_LOAD = 1;
constexpr uint32_t DRV_ENABLE = 2;
// The reply is the instance id, which the caller passes back as driverId in later messages.
constexpr uint32_t DRV_OPEN = 3;
constexpr uint32_t DRV_CLOSE = 4;
constexpr uint32_t DRV_DISABLE = 5;
constexpr uint32_t DRV_FREE = 6;
constexpr uint32_t DRV_CONFIGURE = 7;
constexpr uint32_t DRV_QUERYCONFIGURE = 8;
constexpr uint32_t DRV_INSTALL = 9;
constexpr uint32_t DRV_REMOVE = 10;

// Private messages of the companion MXF tool.
constexpr uint32_t TSR_MXF_OPEN = 0x3FF6;
// Both private numbers lie below ICM_USER (0x4000), so they cannot collide with the ICM messages.
constexpr uint32_t TSR_MXF_READ_FRAME = 0x3FF8;

// ICM messages.
constexpr uint32_t ICM_USER = 0x4000;
constexpr uint32_t ICM_COMPRESS_GET_FORMAT = 0x4004;
// Answers a byte count, not a result code; callers allocate the output buffer from it before
// ICM_COMPRESS.
constexpr uint32_t ICM_COMPRESS_GET_SIZE = 0x4005;
constexpr uint32_t ICM_COMPRESS_QUERY = 0x4006;
constexpr uint32_t ICM_COMPRESS_BEGIN = 0x4007;
constexpr uint32_t ICM_COMPRESS = 0x4008;
constexpr uint32_t ICM_COMPRESS_END = 0x4009;
constexpr uint32_t ICM_DECOMPRESS_GET_FORMAT = 0x400A;
constexpr uint32_t ICM_DECOMPRESS_QUERY = 0x400B;
constexpr uint32_t ICM_DECOMPRESS_BEGIN = 0x400C;
constexpr uint32_t ICM_DECOMPRESS = 0x400D;
constexpr uint32_t ICM_DECOMPRESS_END = 0x400E;
constexpr uint32_t ICM_GETDEFAULTKEYFRAMERATE = 0x402A;
constexpr uint32_t ICM_DECOMPRESSEX_BEGIN = 0x403C;
constexpr uint32_t ICM_DECOMPRESSEX_QUERY = 0x403D;
constexpr uint32_t ICM_DECOMPRESSEX = 0x403E;
constexpr uint32_t ICM_DECOMPRESSEX_END = 0x403F;
constexpr uint32_t ICM_COMPRESS_FRAMES_INFO = 0x4046;
constexpr uint32_t ICM_SET_STATUS_PROC = 0x4048;
constexpr uint32_t ICM_GETSTATE = 0x5000;
// lParam2 is the exact byte length of the state at lParam1. The text may lack a terminator, so the
// length must bound the read.
constexpr uint32_t ICM_SETSTATE = 0x5001;
constexpr uint32_t ICM_GETINFO = 0x5002;
constexpr uint32_t ICM_CONFIGURE = 0x500A;
constexpr uint32_t ICM_ABOUT = 0x500B;
constexpr uint32_t ICM_GETDEFAULTQUALITY = 0x501E;
constexpr uint32_t ICM_GETQUALITY = 0x501F;
constexpr uint32_t ICM_SETQUALITY = 0x5020;

// Results.
constexpr intptr_t ICERR_OK = 0;
constexpr intptr_t ICERR_UNSUPPORTED = -1;
constexpr intptr_t ICERR_BADFORMAT = -2;
constexpr intptr_t ICERR_MEMORY = -3;
constexpr intptr_t ICERR_INTERNAL = -4;
constexpr intptr_t ICERR_BADPARAM = -6;
constexpr intptr_t ICERR_ERROR = -100;

// ICINFO flags and versions.
constexpr uint32_t VIDCF_CRUNCH = 0x2;
// Flags are single bits, so they can be combined with OR in ICINFO::dwFlags.
constexpr uint32_t VIDCF_COMPRESSFRAMES = 0x8;
constexpr uint32_t ICVERSION = 0x104;

// Message-box styles used by the codec.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_SYSTEMMODAL = 0x1000;

// ICCOMPRESS::lpdwFlags: the frame needs no other frame to be decoded.
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

#pragma pack(push, 2)
// Packing to 2 leaves the offsets as they are, since the fields already fall on natural
// boundaries; it lowers the alignment the record requires to 2.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  // For RGB, positive means rows run bottom-up and negative top-down; buffer sizes need the
  // absolute value.
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  // On compression the caller enters the room available, and afterwards reads the record's real
  // length here to trim its buffer.
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER must be 40 bytes");

struct ICOPEN {
  uint32_t dwSize;
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwVersion;
  uint32_t dwFlags;
  intptr_t dwError;
  void* pV1Reserved;
  void* pV2Reserved;
  uint32_t dnDevNode;
};

// Six DWORDs (24 bytes) plus 272 two-byte characters (544) give 568. wchar_t would break this
// where it is four bytes wide.
struct ICINFO {
  uint32_t dwSize;
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwVersion;
  uint32_t dwVersionICM;
  char16_t szName[16];
  char16_t szDescription[128];
  char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568, "ICINFO must be 568 bytes");

// The output pair comes before the input pair here, the reverse of ICDECOMPRESS. The pointer types
// match, so swapping them would compile without a warning.
struct ICCOMPRESS {
  uint32_t dwFlags;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  BITMAPINFOHEADER* lpbiInput;
  void* lpInput;
  uint32_t* lpckid;
  uint32_t* lpdwFlags;
  int32_t lFrameNum;
  uint32_t dwFrameSize;
  uint32_t dwQuality;
  BITMAPINFOHEADER* lpbiPrev;
  void* lpPrev;
};

struct ICDECOMPRESS {
  uint32_t dwFlags;
  BITMAPINFOHEADER* lpbiInput;
  void* lpInput;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  uint32_t ckid;
};

struct ICDECOMPRESSEX {
  uint32_t dwFlags;
  BITMAPINFOHEADER* lpbiSrc;
  void* lpSrc;
  BITMAPINFOHEADER* lpbiDst;
  void* lpDst;
  // Callers may leave both rectangles zero and describe the pictures through the two headers
  // alone.
  int32_t xDst, yDst, dxDst, dyDst;
  int32_t xSrc, ySrc, dxSrc, dySrc;
};

// Filled by the private MXF open message: five 32-bit words.
struct MxfClipInfo {
  // Frames count from 0, so the last is durationLow - 1. Widen to a signed type before
  // subtracting: in uint32_t, a duration of 0 would wrap to 0xFFFFFFFF.
  uint32_t durationLow;
  float sampleRate;
  int32_t storedHeight;
  int32_t codedWidth;
  int32_t formatIndex;
};
static_assert(sizeof(MxfClipInfo) == 20, "MxfClipInfo is five 32-bit words");

}  // namespace tsr::vfw

extern "C" {
// The one entry point of the codec library.
intptr_t TSR_DRIVER_CALL DriverProc(uintptr_t driverId, void* driverHandle, uint32_t message,
                                    intptr_t lParam1, intptr_t lParam2);
// For hosts that look up DriverProc at run time; it must keep the same parameters and calling
// convention as the declaration.
typedef intptr_t(TSR_DRIVER_CALL* DriverProcFn)(uintptr_t, void*, uint32_t, intptr_t, intptr_t);
}

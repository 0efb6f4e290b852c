// Reference files of a render: layout, naming, refusals and completion.
#include <unistd.h>

#include <cstring>

#include "common/common.h"
#include "compress/compress.h"
#include "record/reference_file.h"
#include "support/render_host.h"

namespace {
using namespace tsr;
using namespace tsr::compress;
using render_test::be32;
using render_test::be64;
using render_test::readAll;

// These tests cover reference files first through the record functions and then through the
// compressor's handlers. A file is a 110-byte header followed by the frames: create writes the
// header, appendFrame adds data at the end, and complete puts the frame count and byte count into
// the header. CXBEGIN and CXEND drive the same steps for a CodecInstance, whose referenceFile is
// -1 while no file is open. The descriptor table is shared by the whole process and changed by
// completion, so both fixtures reset it before each test. Injected faults make single opens or
// writes fail, and they are set just before the call that should meet them.
class ReferenceFile : public render_test::RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    record::resetDescriptorItems();
  }
};

// The offsets follow from the layout: a 16-byte key, the byte 0x88 and an 8-byte length make 25,
// five items of 12 bytes end at 85, and the second key and length end at 110. All numbers are
// big-endian.
TEST(ReferenceFileLayout, HeaderBytes) {
  record::resetDescriptorItems();
  uint8_t h[record::kHeaderBytes];
  record::formatHeader(h, record::descriptorItems(), 4800000);
  const uint8_t descriptorKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                     0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
  const uint8_t essenceKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                  0x0D, 0x01, 0x03, 0x01, 0x18, 0x01, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(h, descriptorKey, 16));
  // 0x88 is the long form of a BER length and says that eight length bytes follow.
  EXPECT_EQ(h[16], 0x88);
  EXPECT_EQ(be64(h + 17), 60u);
  // Each item is a 2-byte tag, a 2-byte length of 8 and two 32-bit values. The second value of the
  // first item is the duration, which is 100 after a reset until a completed file replaces it.
  const struct {
    uint16_t tag;
    uint32_t first, second;
  } items[5] = {{0x3002, 0, 100}, {0x3001, 24000, 1001}, {0x3203, 1280, 0}, {0x3202, 720, 0}, {0x320E, 16, 9}};
  for (int i = 0; i < 5; ++i) {
    const uint8_t* p = h + 25 + 12 * i;
    EXPECT_EQ((p[0] << 8) | p[1], items[i].tag) << i;
    EXPECT_EQ((p[2] << 8) | p[3], 8) << i;
    EXPECT_EQ(be32(p + 4), items[i].first) << i;
    EXPECT_EQ(be32(p + 8), items[i].second) << i;
  }
  EXPECT_EQ(0, std::memcmp(h + 85, essenceKey, 16));
  EXPECT_EQ(h[101], 0x88);
  EXPECT_EQ(be64(h + 102), 4800000u);
}

// An empty folder must give a relative name; adding a separator there would point at the root
// directory.
TEST(ReferenceFileLayout, JoinPathNeverDoublesTheSeparator) {
  const struct {
    const char* folder;
    const char* joined;
  } cases[] = {{"/a/b", "/a/b/tsrn"}, {"/a/b/", "/a/b/tsrn"}, {"/", "/tsrn"}, {"", "tsrn"}};
  for (auto& c : cases) EXPECT_EQ(record::joinPath(c.folder, "tsrn"), c.joined) << c.folder;
}

TEST_F(ReferenceFile, CreatesSubFolderAndFileWithoutChangingDirectory) {
  char before[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  record::Created c = record::create(settings.folder, 1700000000);
  ASSERT_EQ(c.error, record::CreateError::kNone);
  // The number in the name is the time passed to create, so a fixed time makes the path
  // predictable.
  EXPECT_EQ(c.path, scratch + "/out/tsrn/File1700000000.tsrn");
  char after[4096];
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
  EXPECT_TRUE(record::complete(c.fd, 0, 0));
  std::vector<uint8_t> bytes = readAll(c.path);
  // With no frames the file is the header alone, and the essence length in its last eight bytes is
  // 0.
  ASSERT_EQ(bytes.size(), 110u);
  EXPECT_EQ(be64(bytes.data() + 102), 0u);
  // The duration of the completed file went into the process-wide table.
  EXPECT_EQ(record::descriptorItems()[0].second, 0u);
}

TEST_F(ReferenceFile, SameSecondTakesTheNextFreeNumber) {
  record::Created a = record::create(settings.folder, 1700000000);
  record::Created b = record::create(settings.folder, 1700000000);
  ASSERT_EQ(a.error, record::CreateError::kNone);
  ASSERT_EQ(b.error, record::CreateError::kNone);
  // The name for 1700000000 is already taken by the first file, so the number goes up by one
  // instead of the file being overwritten.
  EXPECT_EQ(b.path, scratch + "/out/tsrn/File1700000001.tsrn");
  const uint8_t frame[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  int64_t offset = 0;
  ASSERT_TRUE(record::appendFrame(a.fd, frame, 16, offset));
  // The first frame starts directly after the 110-byte header.
  EXPECT_EQ(offset, 110);
  // Completing the second file first leaves its duration in the shared table while the first file
  // is still open. Completing the first must still leave its frame bytes as they were.
  record::complete(b.fd, 0, 0);
  record::complete(a.fd, 1, 16);
  std::vector<uint8_t> bytes = readAll(a.path);
  ASSERT_EQ(bytes.size(), 126u);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 110, frame, 16));
}

TEST_F(ReferenceFile, RefusalsCreateNothingUsable) {
  // A folder that does not exist.
  EXPECT_EQ(record::create(scratch + "/missing/", 1).error, record::CreateError::kFolderMissing);
  EXPECT_FALSE(platform::isDirectory(scratch + "/missing"));
  // A path a record cannot carry (250 characters or more).
  std::string deep = scratch + "/out/";
  while (deep.size() < 240) deep += "abcdefghij/";
  std::filesystem::create_directories(deep);
  record::Created longOne = record::create(deep, 1700000000);
  EXPECT_EQ(longOne.error, record::CreateError::kPathTooLong);
  // The length is checked before anything is made, so a refused path leaves no sub-folder behind.
  EXPECT_FALSE(platform::isDirectory(record::joinPath(deep, "tsrn")));
  // A sub-folder that cannot be made (its name is taken by a file).
  { std::ofstream(scratch + "/out/tsrn") << "x"; }
  EXPECT_EQ(record::create(settings.folder, 1).error, record::CreateError::kSubFolder);
  // The blocking file has to go, or the next cases would stop at the sub-folder and never reach
  // the open or the header write.
  std::filesystem::remove(scratch + "/out/tsrn");
  // A file that cannot be opened.
  platform::faults().fileOpen = 0;
  EXPECT_EQ(record::create(settings.folder, 1).error, record::CreateError::kFile);
  // A header that cannot be written.
  platform::faults().fileWrite = 0;
  EXPECT_EQ(record::create(settings.folder, 2).error, record::CreateError::kHeader);
}

TEST_F(ReferenceFile, FailedStartTakesBackWhatItMade) {
  // A start refused because the disk is full or the file cannot be made leaves
  // the output folder as it found it: no empty reference file, and the sub-folder
  // only if it was there before, with what it held.
  const std::string sub = scratch + "/out/tsrn";
  const struct {
    const char* name;
    bool subBefore, headerFails;
  } cases[] = {{"new sub-folder, file not opened", false, false},
               {"new sub-folder, header not written", false, true},
               {"sub-folder in use, file not opened", true, false},
               {"sub-folder in use, header not written", true, true}};
  for (auto& c : cases) {
    // Each case starts without the sub-folder, so what an earlier case left cannot decide the
    // result.
    std::filesystem::remove_all(sub);
    if (c.subBefore) {
      std::filesystem::create_directories(sub);
      std::ofstream(sub + "/File1.tsrn") << "an earlier render";
    }
    if (c.headerFails)
      platform::faults().fileWrite = 0;
    else
      platform::faults().fileOpen = 0;
    record::Created r = record::create(settings.folder, 1700000000);
    // Faults are cleared before the checks, so one that was not used up cannot affect the next
    // case.
    platform::faults().reset();
    EXPECT_EQ(r.error, c.headerFails ? record::CreateError::kHeader : record::CreateError::kFile) << c.name;
    EXPECT_LT(r.fd, 0) << c.name;
    // The sub-folder must exist afterwards exactly when it existed before: a new one is removed
    // again, an old one stays.
    EXPECT_EQ(platform::isDirectory(sub), c.subBefore) << c.name;
    if (c.subBefore) {
      // The earlier file must be the only one listed, so cleaning up removes the failed file and
      // nothing else.
      EXPECT_EQ(tsrnFiles(), std::vector<std::string>{"File1.tsrn"}) << c.name;
    }
  }
}

TEST_F(ReferenceFile, PathOf249CharactersIsAccepted) {
  // ".../tsrn/File1700000000.tsrn" is 28 characters after the folder's separator.
  std::string folder = scratch + "/out/";
  // The part after the folder has 24 characters, so the folder including its final separator must
  // be 225 long to reach 249.
  const size_t target = 249 - std::strlen("tsrn/File1700000000.tsrn");
  // At least one filler character and the separator must still fit; otherwise the size subtraction
  // below could wrap around or leave an empty name.
  if (folder.size() + 2 > target) GTEST_SKIP() << "scratch path too long";
  folder += std::string(target - folder.size() - 1, 'x') + "/";
  std::filesystem::create_directories(folder);
  record::Created ok = record::create(folder, 1700000000);
  ASSERT_EQ(ok.error, record::CreateError::kNone);
  EXPECT_EQ(ok.path.size(), 249u);
  record::complete(ok.fd, 0, 0);
  // One character more is refused.
  std::string longer = folder.substr(0, folder.size() - 1) + "y/";
  std::filesystem::create_directories(longer);
  EXPECT_EQ(record::create(longer, 1700000000).error, record::CreateError::kPathTooLong);
}

TEST_F(ReferenceFile, FailedAppendLeavesEarlierFramesIntact) {
  record::Created c = record::create(settings.folder, 5);
  ASSERT_EQ(c.error, record::CreateError::kNone);
  std::vector<uint8_t> frame(1000, 0xAB);
  int64_t offset = 0;
  ASSERT_TRUE(record::appendFrame(c.fd, frame.data(), 1000, offset));
  platform::faults().fileWrite = 0;
  EXPECT_FALSE(record::appendFrame(c.fd, frame.data(), 1000, offset));
  // The offset is set even when the write fails: the first frame fills bytes 110 to 1109, so the
  // failed one would have started at 1110. The file size must match, which shows that no partial
  // frame is left.
  EXPECT_EQ(offset, 1110);
  EXPECT_EQ(platform::fileSize(c.fd), 1110);
  // The next frame goes where the failed one would have gone.
  ASSERT_TRUE(record::appendFrame(c.fd, frame.data(), 1000, offset));
  EXPECT_EQ(offset, 1110);
  EXPECT_TRUE(record::complete(c.fd, 2, 2000));
  std::vector<uint8_t> bytes = readAll(c.path);
  // The header and two frames of 1000 bytes make 2110; the failed attempt adds nothing.
  EXPECT_EQ(bytes.size(), 2110u);
  EXPECT_EQ(be64(bytes.data() + 102), 2000u);
  // Byte 25 is the start of the first item, and its second value, the frame count, lies 8 bytes
  // further on.
  EXPECT_EQ(be32(bytes.data() + 25 + 8), 2u);
}

TEST_F(ReferenceFile, CompletionFailureIsReported) {
  record::Created c = record::create(settings.folder, 6);
  ASSERT_EQ(c.error, record::CreateError::kNone);
  // The fault is set only after create, because create writes the header itself and would use it
  // up.
  platform::faults().fileWrite = 0;
  EXPECT_FALSE(record::complete(c.fd, 0, 0));
}

// ---- The render bracket through the handlers -------------------------------------

class RenderBracket : public render_test::RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    record::resetDescriptorItems();
  }
  common::CodecInstance inst;
};

TEST_F(RenderBracket, NegotiationAnswers) {
  vfw::BITMAPINFOHEADER in{};
  in.biSize = 40;
  in.biWidth = 1920;
  in.biHeight = 1080;
  in.biPlanes = 1;
  in.biBitCount = 24;
  // This arbitrary value is here to show that CXGETFORMAT carries over fields it has no reason to
  // change; the comparison of all 40 bytes below would catch a lost one.
  in.biXPelsPerMeter = 77;
  EXPECT_EQ(CXGETSIZE(&in), 4151296);
  in.biHeight = -1080;
  EXPECT_EQ(CXGETSIZE(&in), 4151296);  // top-down pictures need the same room
  in.biHeight = 1080;

  vfw::BITMAPINFOHEADER out{};
  // Without an output format the answer depends on the input alone; with one, its compression code
  // must be TSRN as well.
  EXPECT_EQ(CXQUERY(&in, nullptr), vfw::ICERR_OK);
  out.biCompression = vfw::FOURCC_dvh1;
  EXPECT_EQ(CXQUERY(&in, &out), vfw::ICERR_BADFORMAT);
  out.biCompression = vfw::FOURCC_TSRN;
  EXPECT_EQ(CXQUERY(&in, &out), vfw::ICERR_OK);
  EXPECT_EQ(CXQUERY(nullptr, &out), vfw::ICERR_OK);
  for (int depth : {8, 15, 16}) {
    in.biBitCount = uint16_t(depth);
    EXPECT_EQ(CXQUERY(&in, nullptr), vfw::ICERR_BADFORMAT) << depth;
  }
  // The input stays at 32 bits for the format query, so the expected depth of 24 cannot simply be
  // a copy of the input.
  in.biBitCount = 32;
  EXPECT_EQ(CXQUERY(&in, nullptr), vfw::ICERR_OK);

  // Without a buffer the call returns the size of the format, 40 bytes, instead of a status code.
  EXPECT_EQ(CXGETFORMAT(&in, nullptr), 40);
  vfw::BITMAPINFOHEADER fmt{};
  ASSERT_EQ(CXGETFORMAT(&in, &fmt), vfw::ICERR_OK);
  vfw::BITMAPINFOHEADER expect = in;
  expect.biCompression = vfw::FOURCC_TSRN;
  expect.biBitCount = 24;
  expect.biSizeImage = 576000;
  EXPECT_EQ(0, std::memcmp(&fmt, &expect, 40));
  EXPECT_EQ(CXINFO(), vfw::ICERR_OK);

  for (const char* line : {" CXQUERY Called\n", " CXGETFORMAT Called\n", " CXINFO Called\n"})
    EXPECT_NE(debugText.find(line), std::string::npos) << line;
}

TEST_F(RenderBracket, SelfContainedRenderCreatesNoFile) {
  settings.selfContained = true;
  apply();
  EXPECT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  // A self-contained render succeeds with no reference file, so CXEND must accept -1 and still
  // return OK.
  EXPECT_EQ(inst.referenceFile, -1);
  EXPECT_EQ(CXEND(&inst), vfw::ICERR_OK);
  EXPECT_FALSE(platform::isDirectory(scratch + "/out/tsrn"));
  EXPECT_TRUE(messages.empty());
  EXPECT_NE(debugText.find(" CXBEGIN Called:Instance\n"), std::string::npos);
  EXPECT_NE(debugText.find(" CXEND Called\n"), std::string::npos);
}

TEST_F(RenderBracket, ReferenceRenderWritesHeaderAndCompletesIt) {
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  ASSERT_GE(inst.referenceFile, 0);
  const std::string path = inst.referencePath;
  // Only the start of the path is compared, since the number after "File" depends on the clock.
  EXPECT_EQ(path.rfind(scratch + "/out/tsrn/File", 0), 0u);
  EXPECT_EQ(CXEND(&inst), vfw::ICERR_OK);
  EXPECT_EQ(inst.referenceFile, -1);
  std::vector<uint8_t> bytes = readAll(path);
  ASSERT_EQ(bytes.size(), 110u);
  EXPECT_EQ(be32(bytes.data() + 25 + 8), 0u);  // duration {0, 0}
}

TEST_F(RenderBracket, RefusedStartsGiveOneMessageEach) {
  const struct {
    const char* name;
    std::string folder;
    const char* message;
  } cases[] = {
      {"missing folder", scratch + "/nowhere/", "Output folder does not exist - check Tessaron Configuration"},
      {"long folder", scratch + "/out/" + std::string(240, 'z') + "/",
       "Output folder path is too long for Tessaron reference files - check Tessaron Configuration"},
      {"blocked sub-folder", scratch + "/blocked/", "Could not create the folder "},
  };
  // The long folder really exists, so its refusal comes from the length and not from a missing
  // folder.
  std::filesystem::create_directories(scratch + "/out/" + std::string(240, 'z'));
  std::filesystem::create_directories(scratch + "/blocked");
  { std::ofstream(scratch + "/blocked/tsrn") << "x"; }
  for (auto& c : cases) {
    messages.clear();
    settings.folder = c.folder;
    apply();
    // Messages are switched on again for each case, so an earlier refusal cannot silence the next
    // one.
    inst.messagesEnabled = 1;
    EXPECT_EQ(CXBEGIN(&inst), vfw::ICERR_BADFORMAT) << c.name;
    EXPECT_EQ(inst.referenceFile, -1) << c.name;
    ASSERT_EQ(messages.size(), 1u) << c.name;
    // Only the beginning of the text is checked, which leaves room for a path at its end.
    EXPECT_EQ(messages[0].text.rfind(c.message, 0), 0u) << c.name << ": " << messages[0].text;
    EXPECT_EQ(messages[0].caption, "Tessaron Compressor Says");
    EXPECT_EQ(messages[0].style, vfw::MB_SYSTEMMODAL);
  }
}

TEST_F(RenderBracket, ReadOnlyOutputFolderIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  // The folder can still be read and entered but not written, so it passes as existing and the
  // failure comes when the sub-folder is made.
  std::filesystem::permissions(scratch + "/out", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(CXBEGIN(&inst), vfw::ICERR_BADFORMAT);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.rfind("Could not create the folder ", 0), 0u);
}

TEST_F(RenderBracket, UnopenableFileIsRefused) {
  platform::faults().fileOpen = 0;
  EXPECT_EQ(CXBEGIN(&inst), vfw::ICERR_BADFORMAT);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.rfind("Could not create the reference file ", 0), 0u);
}

TEST_F(RenderBracket, TwoRendersInOneSecondGetTwoFiles) {
  common::CodecInstance other;
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  ASSERT_EQ(CXBEGIN(&other), vfw::ICERR_OK);
  // If both starts fall in the same second, the second must take the next free number; if not, the
  // times already differ.
  EXPECT_STRNE(inst.referencePath, other.referencePath);
  CXEND(&inst);
  CXEND(&other);
  // Whatever the clock did, the two files are distinct and complete.
  EXPECT_EQ(tsrnFiles().size(), 2u);
}

TEST_F(RenderBracket, SecondBeginCompletesTheFirstFile) {
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  const std::string first = inst.referencePath;
  // The count is set by hand so that the first file's completion leaves a visible mark: a duration
  // of 3 in a file that holds only its header.
  inst.referenceFrames = 3;  // as if three frames had gone to the file
  inst.referenceBytes = 0;
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  EXPECT_NE(first, inst.referencePath);
  std::vector<uint8_t> bytes = readAll(first);
  ASSERT_EQ(bytes.size(), 110u);
  EXPECT_EQ(be32(bytes.data() + 25 + 8), 3u);  // its duration was written
  // The new render must start counting from zero and not carry on from the one it cut short.
  EXPECT_EQ(inst.framesWritten, 0);
  releaseCompressInstance(&inst);  // DRV_CLOSE completes the second one
  EXPECT_EQ(inst.referenceFile, -1);
}

TEST_F(RenderBracket, FailedCompletionIsAnError) {
  ASSERT_EQ(CXBEGIN(&inst), vfw::ICERR_OK);
  // The fault comes after CXBEGIN, so the header is written normally and only the completing write
  // fails.
  platform::faults().fileWrite = 0;
  EXPECT_EQ(CXEND(&inst), vfw::ICERR_ERROR);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.rfind("Could not complete the reference file ", 0), 0u);
  // The handle is given up even though completion failed, so a later CXEND or release cannot use
  // it again.
  EXPECT_EQ(inst.referenceFile, -1);
}

}  // namespace

// Crash safety of reference files: a writer process renders frames into a
// .tsrn file and hands each ReferenceRecord it gets back to this process; it
// is killed with SIGKILL at a random moment.  Every record the writer had
// received must still decode to its picture from what is left of the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "support/crash_kills.h"
#include "support/dispatch_host.h"

namespace robust {
namespace {

using namespace tsr::vfw;

constexpr int kW = 1280, kH = 720;

bool writeAll(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, b, n);
    if (w <= 0) return false;
    b += w;
    n -= size_t(w);
  }
  return true;
}

// The writer: one render, frames until it is killed, each record sent as its
// 32-bit size and its bytes.
[[noreturn]] void writer(int out, const std::vector<Bytes>& pictures) {
  Host h;
  if (h.beginRender() != ICERR_OK) ::_exit(2);
  for (size_t i = 0;; ++i) {
    Bytes record;
    if (h.compress(pictures[i % pictures.size()], kW, kH, record) != ICERR_OK) ::_exit(3);
    const uint32_t n = uint32_t(record.size());
    if (!writeAll(out, &n, 4) || !writeAll(out, record.data(), n)) ::_exit(4);
  }
}

// The first 110 bytes of a reference file (fewer when it is shorter).
Bytes headerOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes head(110);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(in.gcount()));
  return head;
}

// Records read back whole; a partly sent last one is dropped.
std::vector<Bytes> readRecords(int in) {
  Bytes all;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t r = ::read(in, chunk, sizeof chunk);
    if (r <= 0) break;
    all.insert(all.end(), chunk, chunk + r);
  }
  std::vector<Bytes> records;
  size_t at = 0;
  while (at + 4 <= all.size()) {
    uint32_t n;
    std::memcpy(&n, all.data() + at, 4);
    if (at + 4 + n > all.size()) break;
    records.emplace_back(all.begin() + long(at + 4), all.begin() + long(at + 4 + n));
    at += 4 + n;
  }
  return records;
}

class RobustCrash : public HostFixture {};

TEST_F(RobustCrash, KilledWriterLeavesEveryDeliveredFrameDecodable) {
#if defined(__SANITIZE_THREAD__)
  // The writers are forked from a process whose thread team is already running,
  // and ThreadSanitizer stops a forked child that starts threads.
  GTEST_SKIP() << "writers cannot start threads after a fork under ThreadSanitizer";
#endif
  const std::vector<Bytes> pictures = {picture(kW, kH, 1), picture(kW, kH, 2), picture(kW, kH, 3)};
  // The pictures as they decode from a render that ends normally.
  std::vector<Bytes> expected;
  Bytes endedHeader;  // the header of a render that ended
  store(Level::Blue);
  {
    Host h;
    ASSERT_EQ(h.beginRender(), ICERR_OK);
    std::vector<Bytes> records(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) ASSERT_EQ(h.compress(pictures[i], kW, kH, records[i]), ICERR_OK);
    ASSERT_EQ(h.endRender(), ICERR_OK);
    use(h, Level::Blue);
    for (const Bytes& r : records) {
      expected.emplace_back();
      h.decode(r, kW, kH, kW / 2, kH / 2, 32, expected.back());
    }
    endedHeader = headerOf(tailOf(records[0]).path);
  }
  ASSERT_EQ(endedHeader.size(), 110u);
  store(Level::Blue);

  std::mt19937 rng(20261222);
  int delivered = 0, runs = 0, killedMidFrame = 0;
  const int kills = crashKills(24);
  for (int run = 0; run < kills; ++run) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(fds[1], pictures);
    }
    ::close(fds[1]);
    // Let the writer get somewhere: from its render start to a few frames in.
    tsr::platform::sleepMilliseconds(int(std::uniform_int_distribution<int>(5, 400)(rng)));
    ::kill(pid, SIGKILL);
    const std::vector<Bytes> records = readRecords(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    ++runs;
    if (records.empty()) continue;

    // Every delivered record points inside the file and decodes to its picture.
    Host h;
    use(h, Level::Blue);
    const TailInfo last = tailOf(records.back());
    ASSERT_TRUE(last.ok);
    const int64_t size = fileBytes(last.path);
    if (size > int64_t(last.offset) + 240000) ++killedMidFrame;  // a later frame was on its way
    // The header is whole: the keys and the descriptor items other than the
    // duration as a render that ended writes them, the essence length's BER
    // prefix in place.  It counts the frames before the kill: every delivered
    // one, at most the one whose record was on its way, never more than the
    // file holds.
    const Bytes head = headerOf(last.path);
    ASSERT_EQ(head.size(), 110u) << "run " << run;
    EXPECT_TRUE(std::equal(head.begin(), head.begin() + 25, endedHeader.begin())) << "run " << run;
    EXPECT_TRUE(std::equal(head.begin() + 37, head.begin() + 102, endedHeader.begin() + 37)) << "run " << run;
    uint64_t essence = 0;
    for (int i = 102; i < 110; ++i) essence = (essence << 8) | head[size_t(i)];
    const uint32_t duration = (uint32_t(head[33]) << 24) | (head[34] << 16) | (head[35] << 8) | head[36];
    EXPECT_EQ(essence, uint64_t(duration) * 240000u) << "run " << run;
    EXPECT_GE(duration, records.size()) << "run " << run;
    EXPECT_LE(duration, records.size() + 1) << "run " << run;
    EXPECT_LE(int64_t(110 + essence), size) << "run " << run;
    for (size_t i = 0; i < records.size(); ++i) {
      // Record i names frame i of the render's one file, whole in the file.
      const TailInfo t = tailOf(records[i]);
      ASSERT_TRUE(t.ok);
      EXPECT_EQ(t.path, last.path) << "run " << run << " record " << i;
      EXPECT_EQ(t.offset, 110 + 240000 * uint64_t(i)) << "run " << run << " record " << i;
      EXPECT_LE(int64_t(t.offset) + 240000, size) << "run " << run << " record " << i;
      Bytes out;
      ASSERT_EQ(h.decode(records[i], kW, kH, kW / 2, kH / 2, 32, out), ICERR_OK);
      EXPECT_GT(psnr32(out, expected[i % expected.size()]), 35.0) << "run " << run << " record " << i;
    }
    delivered += int(records.size());
  }
  EXPECT_EQ(runs, kills);
  EXPECT_GT(delivered, 0) << "no writer delivered a frame before it was killed";
  ::testing::Test::RecordProperty("deliveredFrames", delivered);
  ::testing::Test::RecordProperty("killedWithALaterFrameUnderWay", killedMidFrame);
}

}  // namespace
}  // namespace robust

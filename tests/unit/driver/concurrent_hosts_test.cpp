// Concurrent hosts: four host threads, each with instances of its own, decode
// and encode at the same time, open and close instances, save the settings
// through ICM_CONFIGURE (no dialog shown) and change them with ICM_SETSTATE.
// Meant to run under ThreadSanitizer as well (the suite name starts with
// "Concurrent").
#include <atomic>
#include <thread>

#include "support/dispatch_host.h"

namespace robust {
namespace {

using namespace tsr::vfw;

// The levels the hosts switch between: each keeps every frame a picture.
const std::string kBlueState = "4 1 0 0 0 1 0 0 0 0 0 0 0 0 0 0";
const std::string kYellowState = "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0";

struct Clip {
  Bytes record;
  int srcW, srcH;      // the source the record was rendered from
  int outW, outH;      // the output the hosts decode it to (32-bit)
  Bytes blue, yellow;  // the pictures of that output at each level
};

class ConcurrentHosts : public HostFixture {
 protected:
  // Renders one frame of w x h in reference mode and decodes it at both levels.
  Clip makeClip(int w, int h, int outW, int outH, unsigned seed) {
    Clip c{{}, w, h, outW, outH, {}, {}};
    Host host;
    store(Level::Blue);
    EXPECT_EQ(host.beginRender(), ICERR_OK);
    EXPECT_EQ(host.compress(picture(w, h, seed), w, h, c.record), ICERR_OK);
    EXPECT_EQ(host.endRender(), ICERR_OK);
    use(host, Level::Blue);
    host.decode(c.record, w, h, outW, outH, 32, c.blue);
    use(host, Level::Yellow);
    host.decode(c.record, w, h, outW, outH, 32, c.yellow);
    use(host, Level::Blue);
    EXPECT_FALSE(samePicture(c.blue, c.yellow));
    return c;
  }
};

TEST_F(ConcurrentHosts, DecodeEncodeConfigureAndStateAtOnce) {
  // Two formats, so that concurrent frames of different FormatIndex meet.
  const Clip clips[2] = {makeClip(1280, 720, 640, 360, 1), makeClip(1920, 1080, 480, 270, 2)};
  const Bytes renderPicture = picture(1280, 720, 5);
  Bytes renderExpected;
  {
    Host host;
    Bytes record;
    ASSERT_EQ(host.beginRender(), ICERR_OK);
    ASSERT_EQ(host.compress(renderPicture, 1280, 720, record), ICERR_OK);
    ASSERT_EQ(host.endRender(), ICERR_OK);
    use(host, Level::Blue);
    host.decode(record, 1280, 720, 640, 360, 32, renderExpected);
  }
  store(Level::Blue);

  std::atomic<int> failures{0};
  std::vector<std::string> notes(4);
  std::vector<Bytes> rendered;      // written by the encoding host only
  std::vector<Bytes> renderedAlso;  // written by host 1 only
  auto fail = [&](int thread, const std::string& what) {
    if (failures.fetch_add(1) < 8) notes[size_t(thread)] += what + "; ";
  };

  // Hosts 0 and 1 decode (each its own format first, the other next), opening a
  // new instance every few frames.
  auto decoder = [&](int t) {
    for (int round = 0; round < 3; ++round) {
      Host host;
      for (int i = 0; i < 4; ++i) {
        const Clip& c = clips[size_t((t + i) % 2)];
        Bytes out;
        if (host.decode(c.record, c.srcW, c.srcH, c.outW, c.outH, 32, out, i > 0) != ICERR_OK)
          fail(t, "DX failed");
        else if (!samePicture(out, c.blue) && !samePicture(out, c.yellow))
          fail(t, "frame " + std::to_string(i) + " of round " + std::to_string(round) + " is neither picture");
        // A YUY2 output between the RGB ones (the 16-bit output flag changes under the others).
        if (t == 1 && i == 2 && host.decode(c.record, c.srcW, c.srcH, c.outW, c.outH, 16, out, true) != ICERR_OK)
          fail(t, "DX failed (YUY2)");
      }
      call(host.id, ICM_DECOMPRESSEX_END);
      // Host 1 also renders a frame between its decode sessions, so that two
      // renders start and end at the same time (the reference files' header table).
      if (t == 1) {
        Bytes record;
        if (host.beginRender() != ICERR_OK) fail(t, "render refused");
        if (host.compress(renderPicture, 1280, 720, record) != ICERR_OK)
          fail(t, "CX failed");
        else
          renderedAlso.push_back(record);
        if (host.endRender() != ICERR_OK) fail(t, "render end failed");
      }
    }
  };
  // Host 2 renders: a render of three frames per instance.
  auto encoder = [&](int t) {
    for (int round = 0; round < 2; ++round) {
      Host host;
      if (host.beginRender() != ICERR_OK) fail(t, "render refused");
      for (int i = 0; i < 3; ++i) {
        Bytes record;
        if (host.compress(renderPicture, 1280, 720, record) != ICERR_OK)
          fail(t, "CX failed");
        else
          rendered.push_back(record);
      }
      if (host.endRender() != ICERR_OK) fail(t, "render end failed");
    }
  };
  // Host 3 configures: saves through ICM_CONFIGURE, flips the level with
  // ICM_SETSTATE, reads the state back, and opens and closes instances.
  auto configurer = [&](int t) {
    for (int i = 0; i < 12; ++i) {
      Host host;
      const std::string& state = i % 2 ? kYellowState : kBlueState;
      if (call(host.id, ICM_SETSTATE, state.c_str(), intptr_t(state.size())) != ICERR_OK) fail(t, "SETSTATE");
      if (call(host.id, ICM_CONFIGURE, nullptr, 0) != ICERR_OK) fail(t, "CONFIGURE");
      char back[256];
      if (call(host.id, ICM_GETSTATE, back, sizeof back) != ICERR_OK) fail(t, "GETSTATE");
      if (back[0] != '4') fail(t, "state text");
      // Negotiation reads the 16-bit output flag the decoding hosts write.
      BITMAPINFOHEADER in = header(1280, 720, 24, FOURCC_dvh1, 240000);
      BITMAPINFOHEADER want = header(1280, 720, 32, BI_RGB, 1280 * 720 * 4);
      // (Its answer follows that flag, so only the call is made here.)
      call(host.id, ICM_DECOMPRESS_QUERY, &in, intptr_t(&want));
      BITMAPINFOHEADER offered{};
      call(host.id, ICM_DECOMPRESS_GET_FORMAT, &in, intptr_t(&offered));
      tsr::platform::sleepMilliseconds(5);
    }
  };

  std::vector<std::thread> hosts;
  hosts.emplace_back(decoder, 0);
  hosts.emplace_back(decoder, 1);
  hosts.emplace_back(encoder, 2);
  hosts.emplace_back(configurer, 3);
  for (auto& h : hosts) h.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(notes[size_t(t)].empty()) << "host " << t << ": " << notes[size_t(t)];
  EXPECT_EQ(failures.load(), 0);
  for (const Box& b : boxes) ADD_FAILURE() << "message box [" << b.caption << "] " << b.text;

  // What the encoding host wrote is all there: every record decodes to the picture
  // (closely, not exactly: the encoder carries its quantiser choices from frame to frame).
  ASSERT_EQ(rendered.size(), 6u);
  ASSERT_EQ(renderedAlso.size(), 3u);
  // Each reference file's header counts its own render's frames (renders of both
  // hosts ended at the same time): three for host 2's, one for host 1's.
  auto duration = [](const Bytes& record) {
    std::ifstream in(tailOf(record).path, std::ios::binary);
    uint8_t b[4] = {};
    in.seekg(25 + 8);
    in.read(reinterpret_cast<char*>(b), 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  };
  for (const Bytes& r : rendered) EXPECT_EQ(duration(r), 3u) << tailOf(r).path;
  for (const Bytes& r : renderedAlso) EXPECT_EQ(duration(r), 1u) << tailOf(r).path;
  rendered.insert(rendered.end(), renderedAlso.begin(), renderedAlso.end());
  Host host;
  use(host, Level::Blue);
  for (size_t i = 0; i < rendered.size(); ++i) {
    Bytes out;
    host.decode(rendered[i], 1280, 720, 640, 360, 32, out);
    EXPECT_GT(psnr32(out, renderExpected), 35.0) << "rendered frame " << i;
  }
  // The stored settings are whole: a text of the codec's form with the folder.
  std::string stored;
  ASSERT_EQ(tsr::platform::readRegistryText("SOFTWARE\\MORVEK\\VFW Encoder/Decoder\\TSRN", "strSettings", stored), 0);
  EXPECT_TRUE(stored == settingsText(Level::Blue, out) || stored == settingsText(Level::Yellow, out)) << stored;
}

}  // namespace
}  // namespace robust

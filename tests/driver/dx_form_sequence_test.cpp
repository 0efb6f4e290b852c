// Playback into an output form that changes under the codec: a player that
// resizes its window sends a new DECOMPRESSEX_BEGIN without an END, another
// instance of the process decodes into its own form in between, or a render
// compresses a frame meanwhile.  Whatever the process did before, a frame must
// come out as a freshly opened instance gives it for the same form.
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver_harness.h"
#include "support/frames.h"

namespace {

using namespace tsr::vfw;
using tsrtest::GuardedBitmap;
using tsrtest::send;
using tsrtest::syntheticFrame;

// Renders in reference mode into `folder` (Red renders only so); rotate180 as given.
std::string settingsText(char level, int rotate, const std::string& folder) {
  auto flag = [&](char l) { return std::string(level == l ? "1 " : "0 "); };
  return "4 " + flag('B') + flag('G') + flag('Y') + flag('R') + "1 0 0 0 0 " + std::to_string(rotate) +
         " 0 0 0 0 0 " + folder;
}

struct Form {
  int divisor, bits;
  bool topDown;
};

std::string name(const Form& f) {
  return std::to_string(f.divisor) + ":" + std::to_string(f.bits) + (f.topDown ? " top-down" : "");
}

// What ran in the process before the frame under test.
enum class Before { SameInstance, OtherInstance, Render };

const char* name(Before b) {
  return b == Before::SameInstance ? "same instance" : b == Before::OtherInstance ? "other instance" : "render";
}

class DxFormSequence : public tsrtest::DriverTest {
 protected:
  struct Session {
    BITMAPINFOHEADER src, dst;
    ICDECOMPRESSEX ex{};
  };

  // Decodes `frame` into `out` on instance id; BEGIN first (never END).
  void decode(uintptr_t id, const std::vector<uint8_t>& frame, int format, GuardedBitmap& out) {
    const auto& row = tsr::dv::FormatTable[format];
    Session s;
    s.src = tsrtest::header(row.displayWidth, row.height, 24, FOURCC_dvh1, uint32_t(frame.size()));
    s.dst = out.header();
    s.ex.lpbiSrc = &s.src;
    s.ex.lpSrc = const_cast<uint8_t*>(frame.data());
    s.ex.lpbiDst = &s.dst;
    s.ex.lpDst = out.pixels();
    ASSERT_EQ(send(id, ICM_DECOMPRESSEX_BEGIN, intptr_t(&s.ex), sizeof s.ex), ICERR_OK);
    ASSERT_EQ(send(id, ICM_DECOMPRESSEX, intptr_t(&s.ex), sizeof s.ex), ICERR_OK);
  }

  static GuardedBitmap bitmapOf(int format, const Form& f) {
    const auto& row = tsr::dv::FormatTable[format];
    const int w = row.displayWidth / f.divisor, h = row.height / f.divisor;
    return GuardedBitmap(w, f.topDown ? -h : h, f.bits, 0x5A);
  }

  // One frame of 1920 x 1080 24-bit compressed by a render of this process (the
  // proxy's reduction and, but at Red, the encoder's stretch go through tempBuffer);
  // the render's END comes with the instance's close.
  void render(uintptr_t id) {
    std::vector<uint8_t> picture(size_t(1920) * 1080 * 3);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / 5760);
    BITMAPINFOHEADER in = tsrtest::header(1920, 1080, 24, BI_RGB, uint32_t(picture.size())), fmt{};
    ASSERT_EQ(send(id, ICM_COMPRESS_GET_FORMAT, intptr_t(&in), intptr_t(&fmt)), ICERR_OK);
    fmt.biHeight = std::abs(fmt.biHeight);
    ASSERT_EQ(send(id, ICM_COMPRESS_BEGIN, intptr_t(&in), intptr_t(&fmt)), ICERR_OK);
    std::vector<uint8_t> compressed(size_t(send(id, ICM_COMPRESS_GET_SIZE, intptr_t(&in), intptr_t(&fmt))));
    BITMAPINFOHEADER o = fmt;
    o.biSizeImage = uint32_t(compressed.size());
    ICCOMPRESS c{};
    c.lpbiInput = &in;
    c.lpInput = picture.data();
    c.lpbiOutput = &o;
    c.lpOutput = compressed.data();
    ASSERT_EQ(send(id, ICM_COMPRESS, intptr_t(&c), sizeof c), ICERR_OK);
  }
};

TEST_F(DxFormSequence, EveryFrameIsTheFreshInstancesPicture) {
  // Every size the negotiation accepts (full, half, quarter) in every depth,
  // each after another form of the same or another instance, or a render.
  const std::vector<Form> forms = {{1, 24, false}, {1, 32, false}, {2, 24, false}, {2, 32, false},
                                   {4, 32, false}, {1, 32, true},  {2, 32, true},  {4, 24, true}};
  const Form priors[] = {{1, 24, false}, {2, 24, false}};
  struct Level {
    const char* name;
    std::string settings;
  };
  const std::string folder = dir.path.string() + "/";
  // Green is left out: its pictures come from the outside decoder straight
  // into the host's bitmap, and its stand-in cannot decode these frames.
  const Level levels[] = {{"Blue", settingsText('B', 0, folder)},         {"Yellow", settingsText('Y', 0, folder)},
                          {"Red", settingsText('R', 0, folder)},
                          {"Blue rotated", settingsText('B', 1, folder)}, {"Yellow rotated", settingsText('Y', 1, folder)}};
  for (const Level& level : levels) {
    writeRegistry({{"strSettings", level.settings}});
    for (int format : {1, 2, 3, 4}) {
      const auto frame = syntheticFrame(format, 900u + unsigned(format));
      const auto other = syntheticFrame(format, 950u + unsigned(format));
      for (const Form& form : forms) {
        // The picture of an instance that has only ever seen this form, after
        // a closed session and a fresh one.
        const uintptr_t fresh = open();
        GuardedBitmap expected = bitmapOf(format, form);
        decode(fresh, frame, format, expected);
        send(fresh, ICM_DECOMPRESSEX_END);
        close(fresh);
        struct Step {
          Before before;
          Form prior;
        };
        std::vector<Step> steps = {{Before::Render, {}}};
        for (const Form& prior : priors)
          for (Before before : {Before::SameInstance, Before::OtherInstance}) steps.push_back({before, prior});
        for (const Step& step : steps) {
          const uintptr_t id = open();
          const uintptr_t helper = step.before == Before::SameInstance ? id : open();
          if (step.before == Before::Render) {
            render(helper);
          } else {
            GuardedBitmap earlier = bitmapOf(format, step.prior);
            decode(helper, other, format, earlier);
          }
          GuardedBitmap got = bitmapOf(format, form);
          decode(id, frame, format, got);
          EXPECT_TRUE(got.storage == expected.storage)
              << level.name << " format " << format << " " << name(form) << " after "
              << (step.before == Before::Render ? std::string("a render") : name(step.prior)) << " on "
              << name(step.before);
          send(id, ICM_DECOMPRESSEX_END);
          if (helper != id) close(helper);
          close(id);
        }
      }
    }
  }
}

}  // namespace

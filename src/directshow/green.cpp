// The Green level: each frame goes through a filter graph (source, outside
// DVCPRO HD decoder, grabber, null renderer) built once per FormatIndex and kept
// running.  The host's thread and the graph's streaming thread hand frames over
// through the requested / delivered / stopRequested counters of the player.
#include "directshow/green.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/common.h"
#include "directshow/green_convert.h"
#include "directshow/green_filters.h"
#include "dvcprohd/dvcprohd.h"
#include "platform/platform.h"
#ifdef _WIN32
#include "directshow/win32/green_com.h"
#endif

namespace tsr::directshow {
namespace {

using com::IBaseFilter;
using com::IGraphBuilder;
using com::IMediaControl;
using com::IPin;

// One FormatIndex's graph and the state shared by the host's thread in GreenDecode and the
// streaming thread in GreenCallback. The host fills the frame fields, then raises requested; the
// callback converts the decoded picture, raises delivered and keeps the streaming thread inside
// itself until requested is ahead again. Equal counts mean idle. After the first frame both are 1;
// the second call makes requested 2 and waits until delivered is 2 as well.
struct GreenPlayer {
  IGraphBuilder* graph = nullptr;
  IMediaControl* mediaControl = nullptr;
  IBaseFilter* sourceFilter = nullptr;
  IBaseFilter* decoderFilter = nullptr;
  IBaseFilter* grabberFilter = nullptr;
  IBaseFilter* rendererFilter = nullptr;
  ISourceControl* sourceControl = nullptr;
  IGrabberControl* grabberControl = nullptr;
  IPin *sourceOut = nullptr, *decoderIn = nullptr, *decoderOut = nullptr;
  IPin *grabberIn = nullptr, *grabberOut = nullptr, *rendererIn = nullptr;

  // Frame parameters: written by the host's thread before `requested` grows,
  // read by the streaming thread after it has seen the growth.  The lock keeps
  // a frame that was given up from being written into a bitmap the host has
  // taken back.
  std::mutex frameLock;
  const uint8_t* compressedFrame = nullptr;
  uint8_t* outputBits = nullptr;
  ConvertParams convert;
  // Holds one mirrored YUY2 row for convertGreenPicture: 1440 pixels at 2 bytes, 2880 bytes. A
  // format with a wider coded row would need more.
  std::vector<uint8_t> rowScratch = std::vector<uint8_t>(1440 * 2);

  std::atomic<int> formatIndex{0};
  std::atomic<int> requested{0};
  std::atomic<int> delivered{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  // Sticky: once set, GreenDecode returns it at once for this FormatIndex instead of building
  // again, until the player is deleted.
  std::atomic<com::HRESULT> buildError{0};
};

struct PlayerSlot {
  GreenPlayer* player = nullptr;
  // Calls of prepareGreenPlayers not yet matched by releaseGreenPlayers; the last release deletes
  // the player.
  int loadCount = 0;
};
// Players are never freed by static destruction: a streaming thread may still
// poll them while the process ends without DRV_FREE.
PlayerSlot gPlayers[4];

template <class T>
void releaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Also serves a graph whose build failed halfway: pointers never filled are null and are skipped.
// The graph is stopped before any reference is dropped, so that no filter is let go while samples
// still flow.
void tearDown(GreenPlayer& g) {
  if (g.mediaControl) g.mediaControl->StopWhenReady();
  // Pins belong to their filters; they are cleared, not released.
  g.sourceOut = g.decoderIn = g.decoderOut = g.grabberIn = g.grabberOut = g.rendererIn = nullptr;
  releaseInterface(g.sourceControl);
  releaseInterface(g.grabberControl);
  releaseInterface(g.sourceFilter);
  releaseInterface(g.decoderFilter);
  releaseInterface(g.grabberFilter);
  releaseInterface(g.rendererFilter);
  releaseInterface(g.mediaControl);
  releaseInterface(g.graph);
}

int GreenCallback(const uint8_t* picture, void* context) {
  auto& g = *static_cast<GreenPlayer*>(context);
  {
    // Held for the whole conversion, so GreenDecode cannot hand the bitmap back halfway through a
    // picture. After a timeout outputBits is null: the late picture is dropped but still counted
    // below, which lets the two counters meet again.
    std::lock_guard<std::mutex> hold(g.frameLock);
    if (g.outputBits && picture) {
      ConvertParams p = g.convert;
      p.outputBits = g.outputBits;
      convertGreenPicture(picture, p, g.rowScratch.data());
    }
  }
  // Raised only after the conversion, because GreenDecode returns to the host once the counts are
  // equal.
  ++g.delivered;
  // Staying in the callback is what parks the running graph between frames: the source sends its
  // next sample only after this one has passed the grabber. A stop request is noticed only here,
  // when no frame is pending.
  while (g.requested.load() <= g.delivered.load()) {
    if (g.stopRequested.load()) {
      g.sourceControl->setFrame(nullptr);
      g.grabberControl->setCallback(nullptr, nullptr);
      // Cleared last, as the acknowledgement releaseGreenPlayers polls for; after it, tearDown may
      // release the two interfaces used just above.
      g.stopRequested = false;
      return 0;
    }
    platform::sleepMilliseconds(1);
  }
  const uint8_t* next;
  {
    std::lock_guard<std::mutex> hold(g.frameLock);
    next = g.compressedFrame;
  }
  g.sourceControl->setFrame(next);
  g.sourceControl->setFormat(g.formatIndex.load(), 0);
  return 0;
}

// Builds and starts the graph; 0 or the failure's HRESULT, with the message
// the failure is told by, if it has one.
com::HRESULT buildGraph(GreenPlayer& g, int formatIndex, GreenMessage& message) {
  using namespace com;
  auto told = [&message](const char* format, HRESULT hr) {
    message = GreenMessage{format, int32_t(hr)};
    return hr;
  };
#ifdef _WIN32
  registerGreenInterfaces();  // the system's filters answer our private interfaces
#endif
  initializeThread();
  HRESULT hr;
  if ((hr = createInstance(CLSID_FilterGraph, IID_IGraphBuilder, reinterpret_cast<void**>(&g.graph))) < 0)
    return told("Couldn't create Filter Graph, DirectX not installed?  hr=0x%x", hr);
  if ((hr = createInstance(CLSID_TessaronGreenBall, IID_IBaseFilter, reinterpret_cast<void**>(&g.sourceFilter))) < 0)
    return told("Couldn't create Tessaron Green Ball, Tessaron Setup not done? hr=0x%x", hr);
  if ((hr = createInstance(CLSID_NullRenderer, IID_IBaseFilter, reinterpret_cast<void**>(&g.rendererFilter))) < 0)
    return told("Couldn't create null renderer, DirectX not installed? hr=0x%x", hr);
  if ((hr = createInstance(CLSID_TessaronGreenGrabber, IID_IBaseFilter, reinterpret_cast<void**>(&g.grabberFilter))) <
      0)
    return told("Couldn't create Tessaron Green Grabber, Tessaron Setup not done? hr=0x%x", hr);
  if ((hr = createInstance(CLSID_DvcproHdDecoder, IID_IBaseFilter, reinterpret_cast<void**>(&g.decoderFilter))) < 0)
    return hr;
  if ((hr = g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.mediaControl))) < 0) return hr;
  if ((hr = g.sourceFilter->QueryInterface(IID_ISourceControl, reinterpret_cast<void**>(&g.sourceControl))) < 0)
    return hr;
  if ((hr = g.grabberFilter->QueryInterface(IID_IGrabberControl, reinterpret_cast<void**>(&g.grabberControl))) < 0)
    return hr;
  if ((hr = g.graph->AddFilter(g.sourceFilter, "Bouncing Ball")) < 0)
    return told("Couldn't add Tessaron Green Ball Filter to graph, Tessaron Setup not done? hr=0x%x", hr);
  g.sourceControl->setFormat(formatIndex, 0);
  g.sourceControl->setFrame(g.compressedFrame);
  g.grabberControl->setCallback(GreenCallback, &g);
  g.sourceOut = g.sourceFilter->pin(0);
  if ((hr = g.graph->AddFilter(g.decoderFilter, "Panasonic DVCPRO-HD Decoder")) < 0)
    return told("Couldn't add Panasonic DVCPRO-HD Decoder Filter to graph, P2 Viewer Setup not done? hr=0x%x", hr);
  if ((hr = g.graph->AddFilter(g.grabberFilter, "SampleGrabber")) < 0)
    return told("Couldn't add Tessaron Green Grabber Filter to graph, Tessaron Setup not done? hr=0x%x", hr);
  if ((hr = g.graph->AddFilter(g.rendererFilter, "Null Renderer")) < 0)
    return told("Couldn't add Null Renderer to graph,  hr=0x%x", hr);
  IBaseFilter* filters[10];
  int n = g.graph->EnumFilters(filters, 10);
  for (int i = 0; i < n; ++i) {
    std::string name = filters[i]->name();
    if (name.find("DVCPRO-HD") != std::string::npos) {
      g.decoderIn = filters[i]->pin(0);
      g.decoderOut = filters[i]->pin(1);
    } else if (name.find("Null Renderer") != std::string::npos) {
      g.rendererIn = filters[i]->pin(0);
    } else if (name.find("SampleGrabber") != std::string::npos) {
      g.grabberIn = filters[i]->pin(0);
      g.grabberOut = filters[i]->pin(1);
    }
    filters[i]->Release();
  }
  g.graph->Connect(g.sourceOut, g.decoderIn);
  g.graph->Connect(g.decoderOut, g.grabberIn);
  g.graph->Connect(g.grabberOut, g.rendererIn);
  if ((hr = g.mediaControl->Run()) < 0) return hr;
  return 0;
}

// Waits, polling every millisecond, until done() holds; false after the limit.
template <class Done>
bool awaitDelivery(Done done) {
  // Tests before sleeping, so a condition that already holds costs no delay. The limit counts
  // sleeps, not clock time, so the real wait can exceed it when sleeps run long.
  for (int waited = 0; !done(); ++waited) {
    if (waited >= kFrameWaitMilliseconds) return false;
    platform::sleepMilliseconds(1);
  }
  return true;
}

}  // namespace

void prepareGreenPlayers() {
  for (auto& slot : gPlayers) {
    if (slot.loadCount == 0) {
      slot.player = new GreenPlayer;
      slot.loadCount = 1;
    } else {
      ++slot.loadCount;
    }
  }
}

void releaseGreenPlayers() {
  const bool locked = common::codecMutex().lockFor(1000);
  for (auto& slot : gPlayers) {
    GreenPlayer* g = slot.player;
    if (slot.loadCount == 1 && g) {
      if (g->running) {
        g->stopRequested = true;
        for (int i = 0; i < 100 && g->stopRequested; ++i) platform::sleepMilliseconds(10);
        tearDown(*g);
      } else if (g->buildError) {
        tearDown(*g);
      }
    }
    if (slot.loadCount > 0 && --slot.loadCount == 0) {
      // The teardown has joined the streaming thread, so nothing polls the player now.
      delete g;
      slot.player = nullptr;
    }
  }
  if (locked) common::codecMutex().unlock();
}

std::string greenMessageText(const GreenMessage& m) {
  if (!m.format) return std::string();
  char text[512];
  std::snprintf(text, sizeof text, m.format, unsigned(m.hr));
  return text;
}

int GreenDecode(const uint8_t* frame, int formatIndex, bool yuy2Output, int signedRatio, int outputWidth,
                uint8_t* outputBits, int bytesPerPixel, bool rotate, int outputHeight, GreenMessage* message) {
  if (!dv::isValidFormat(formatIndex)) return 1;
  PlayerSlot& slot = gPlayers[formatIndex - 1];
  if (!slot.player) prepareGreenPlayers();  // a host that skipped DRV_LOAD
  GreenPlayer& g = *slot.player;
  if (g.buildError) return g.buildError;
  if (!awaitDelivery([&] { return g.delivered.load() >= g.requested.load() || !g.running; })) return 3;

  const bool bottomUp = signedRatio >= 0;
  const int ratio = signedRatio < 0 ? -signedRatio : signedRatio;
  if (ratio != 1 && ratio != 2 && ratio != 4) return 1;
  if (yuy2Output && ratio != 1) return 2;

  {
    std::lock_guard<std::mutex> hold(g.frameLock);
    g.convert.ratio = ratio;
    g.convert.formatIndex = formatIndex;
    g.convert.outputWidth = outputWidth;
    g.convert.nativeWidth = dv::FormatTable[formatIndex].codedWidth / ratio == outputWidth;
    g.convert.yuy2Output = yuy2Output;
    g.convert.bytesPerPixel = bytesPerPixel;
    g.convert.rotate = rotate;
    g.convert.bottomUp = bottomUp;
    g.convert.outputRows = outputHeight > 0 ? outputHeight : 0;
    g.compressedFrame = frame;
    g.outputBits = outputBits;
  }
  g.formatIndex = formatIndex;

  if (g.running) {
    ++g.requested;
  } else {
    g.requested = 1;
    g.delivered = 0;
    g.stopRequested = false;
    if (!g.sourceControl) {
      GreenMessage built;
      com::HRESULT hr = buildGraph(g, formatIndex, built);
      if (message) *message = built;
      if (hr != 0) {
        g.buildError = hr;
        std::lock_guard<std::mutex> hold(g.frameLock);
        g.outputBits = nullptr;
        return hr;
      }
    }
    g.running = true;
  }
  const bool ok = awaitDelivery([&] { return g.delivered.load() == g.requested.load(); });
  // The host takes its bitmap and frame back: a late picture must not reach them.
  std::lock_guard<std::mutex> hold(g.frameLock);
  g.outputBits = nullptr;
  return ok ? 0 : 3;
}

}  // namespace tsr::directshow

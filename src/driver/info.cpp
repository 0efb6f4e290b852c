// Information, about and state messages: what the codec is, its dialogs, and
// its settings as the state a host keeps in a project.
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver_internal.h"
#include "settings/dialogs.h"
#include "settings/settings.h"
#include "tessaron/vfw.h"

namespace tsr::driver {

namespace {
void copyWide(char16_t* dst, const char* src) {
  while (*src) *dst++ = char16_t(static_cast<unsigned char>(*src++));
  *dst = 0;
}

// Reads one decimal number at text[pos] (leading blanks, optional sign).
bool readNumber(const char* text, size_t& pos, int64_t& out) {
  char* end = nullptr;
  long long v = std::strtoll(text + pos, &end, 10);
  if (end == text + pos) return false;
  out = v;
  pos = size_t(end - text);
  return true;
}
}  // namespace

intptr_t getInfo(intptr_t icinfoParam, intptr_t size) {
  common::logLine(" GETINFO Called\n");
  auto* info = reinterpret_cast<vfw::ICINFO*>(icinfoParam);
  if (!info) return kInfoBytes;
  if (uintptr_t(size) < uintptr_t(kInfoBytes)) return 0;
  info->dwSize = kInfoBytes;
  info->fccType = vfw::FOURCC_vidc;
  info->fccHandler = vfw::FOURCC_TSRN;
  info->dwFlags = vfw::VIDCF_CRUNCH | vfw::VIDCF_COMPRESSFRAMES;
  info->dwVersion = 0x20000;
  info->dwVersionICM = vfw::ICVERSION;
  copyWide(info->szName, "TSRN");
  copyWide(info->szDescription, "Morvek TESSARON");
  return kInfoBytes;
}

intptr_t about(intptr_t ownerWindow) {
  if (ownerWindow == -1) return vfw::ICERR_OK;  // the codec has an about box
  common::logLine(" ABOUT Called\n");
  settings::runAboutDialog(ownerWindow);
  return vfw::ICERR_OK;
}

intptr_t configure(intptr_t ownerWindow) {
  if (ownerWindow == -1) return vfw::ICERR_OK;  // the codec can be configured
  common::logLine(" CONFIGURE Called:\n");
  settings::CodecSettings& settings = settings::codecSettings();
  settings::runConfigurationDialog(ownerWindow, settings);
  // Cancel has put the old values back; they are written all the same.
  settings::saveSettings(settings);
  return vfw::ICERR_OK;
}

intptr_t getState(intptr_t bufferParam, intptr_t size) {
  common::logLine(" GETSTATE Called\n");
  auto* buffer = reinterpret_cast<char*>(bufferParam);
  if (!buffer) return kStateBytes;
  char state[kStateBytes] = {};
  std::string text = settings::formatSettingsText(settings::codecSettings());
  std::memcpy(state, text.data(), text.size() < size_t(kStateBytes) ? text.size() : size_t(kStateBytes));
  size_t n = size <= 0 ? 0 : (size < kStateBytes ? size_t(size) : size_t(kStateBytes));
  std::memcpy(buffer, state, n);
  return vfw::ICERR_OK;
}

intptr_t setState(intptr_t stateParam, intptr_t size) {
  common::logLine(" SETSTATE Called\n");
  const auto* state = reinterpret_cast<const char*>(stateParam);
  if (!state) return kStateBytes;
  // The text ends at its first null, and never beyond the size the host gave
  // (or the state's own size when it gave none).
  size_t limit = size > 0 ? size_t(size) : size_t(kStateBytes);
  std::string text(state, strnlen(state, limit));

  size_t pos = 0;
  int64_t lead = 0;
  if (!readNumber(text.c_str(), pos, lead)) return vfw::ICERR_OK;
  if (lead != 4 && lead != kStateTagFourcc) return vfw::ICERR_OK;
  settings::CodecSettings& s = settings::codecSettings();
  settings::Flag* const fields[] = {&s.blue,           &s.green,      &s.yellow,        &s.red,
                                    &s.system60,       &s.system50,   &s.selfContained, &s.nativeFrameSize,
                                    &s.markFidelity,   &s.rotate180,  &s.burnTimecode,  &s.burnSourceFile,
                                    &s.suppressRecomp, &s.fastRender, &s.autoQuality};
  for (settings::Flag* f : fields) {
    int64_t v = 0;
    if (!readNumber(text.c_str(), pos, v)) break;
    *f = int(uint32_t(uint64_t(v)));
  }
  // The output folder belongs to this machine, never to a project's state.
  return vfw::ICERR_OK;
}

intptr_t getDefaultQuality(intptr_t valueParam) {
  auto* value = reinterpret_cast<int32_t*>(valueParam);
  if (!value) return vfw::ICERR_BADPARAM;
  *value = 10000;
  return vfw::ICERR_OK;
}

}  // namespace tsr::driver

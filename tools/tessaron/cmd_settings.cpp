// `tessaron settings`: the codec's stored settings, as the codec reports them in
// its state (ICM_GETSTATE after an open has read them from the registry).
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

namespace {

using namespace tsr::vfw;

// Fetches the codec's state as one text, parses it and prints it field by field. The order is
// load, open, ICM_GETSTATE, close, parse: the text lands in a local buffer, so the instance is
// gone before parsing starts. Codec failures return kRefused, and a text that does not parse
// returns kBadInput.
int run(int argc, char** argv) {
  if (argc > 1) return host::fail(host::kUsage, "settings takes no arguments (see tessaron settings --help)");
  host::Codec codec;
  std::string error;
  if (!codec.load(error)) return host::fail(host::kRefused, error);
  uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  // One byte more than the 256 offered to the codec, zeroed so that the last one stays a
  // terminator.
  char state[257] = {};
  intptr_t r = codec.send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), 256);
  // Closed before the reply is checked, so that the failure path releases the instance too.
  codec.close(id);
  if (r != ICERR_OK) return host::fail(host::kRefused, "the codec gave no state");
  std::string text(state, strnlen(state, 256));

  host::SettingsText s;
  if (!s.parse(text)) return host::fail(host::kBadInput, "unexpected settings text: " + text);
  // Entry i labels s.flag[i], so the order must follow the field indexes of SettingsText. An extra
  // name does not compile, but a missing one leaves a null pointer for printf.
  static const char* const names[host::SettingsText::kFieldCount] = {
      "blue",         "green",        "yellow",        "red",         "system60",
      "system50",     "selfContained", "nativeFrameSize", "markFidelity", "rotate180",
      "burnTimecode", "burnSourceFile", "suppressRecomp", "fastRender",  "autoQuality"};
  const char* level = "none";
  // The first set flag wins: with blue and red both set the level reads Blue, though the list
  // below still shows both values.
  if (s.flag[host::SettingsText::kBlue]) level = "Blue";
  else if (s.flag[host::SettingsText::kGreen]) level = "Green";
  else if (s.flag[host::SettingsText::kYellow]) level = "Yellow";
  else if (s.flag[host::SettingsText::kRed]) level = "Red";

  std::printf("registry:        %s\n", host::registryPath().c_str());
  std::printf("text:            %s\n", text.c_str());
  std::printf("fidelity level:  %s\n", level);
  for (int i = 0; i < host::SettingsText::kFieldCount; ++i) std::printf("%-16s %d\n", names[i], s.flag[i]);
  std::printf("%-16s %s\n", "outputFolder", s.folder.c_str());
  return host::kDone;
}

host::CommandRegistrar reg({"settings", "print the codec's stored settings",
                            "usage: tessaron settings\n\n"
                            "Prints the settings the codec reads from the registry (TESSARON_REGISTRY, else\n"
                            "$XDG_CONFIG_HOME/tessaron/registry.reg, else ~/.config/tessaron/registry.reg),\n"
                            "field by field, as the codec reports them in its state.\n"
                            "Exit codes: 0 done, 1 usage, 2 a settings text the host cannot read, 3 refused\n"
                            "by the codec.\n",
                            run});

}  // namespace

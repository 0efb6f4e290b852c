// tessaron: the command-line host of the Tessaron codec.
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

namespace host {
namespace {
std::vector<Command>& table() {
  static std::vector<Command> t;
  return t;
}
}  // namespace

void registerCommand(const Command& c) { table().push_back(c); }
const std::vector<Command>& commands() { return table(); }

int fail(int code, const std::string& message) {
  clearProgressLine();
  std::fprintf(stderr, "tessaron: %s\n", message.c_str());
  return code;
}
}  // namespace host

static void printHelp() {
  std::printf("usage: tessaron COMMAND [options]\n\nThe Tessaron DVCPRO HD codec host.\n\ncommands:\n");
  for (const auto& c : host::commands()) std::printf("  %-10s %s\n", c.name, c.summary);
  std::printf("\n'tessaron COMMAND --help' describes a command.\n");
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    printHelp();
    return argc < 2 ? host::kUsage : host::kDone;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("tessaron 3.01\n");
    return host::kDone;
  }
  for (const auto& c : host::commands()) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    for (int i = 2; i < argc; ++i)
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::printf("%s", c.usage);
        return host::kDone;
      }
    return c.run(argc - 1, argv + 1);
  }
  return host::fail(host::kUsage, std::string("unknown command '") + argv[1] + "' (see tessaron --help)");
}

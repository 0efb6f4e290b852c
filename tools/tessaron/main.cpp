// tessaron: the command-line host of the Tessaron codec.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

namespace host {
namespace {
// Built on first use, so a registerCommand() call made while another file's static objects are
// being constructed finds the table ready, whatever the order of initialisation.
std::vector<Command>& table() {
  static std::vector<Command> t;
  return t;
}
}  // namespace

// Keeps a copy. The order of registration is the order of the help listing, and of two commands
// with the same name main() runs the first.
void registerCommand(const Command& c) { table().push_back(c); }
const std::vector<Command>& commands() { return table(); }

namespace {
std::string& failureContext() {
  static std::string context;
  return context;
}
}  // namespace

// The text stays in force for every later fail() until replaced, and is printed directly before
// the message, so it must bring its own separator.
void setFailureContext(const std::string& context) { failureContext() = context; }

// Returns code unchanged, so a caller can report and leave in one statement, as printVersion()
// does.
int fail(int code, const std::string& message) {
  clearProgressLine();
  std::fprintf(stderr, "tessaron: %s%s\n", failureContext().c_str(), message.c_str());
  return code;
}
}  // namespace host

// The product's version, as the codec's about box gives it.
static const char kHostVersion[] = "3.01";

static void printHelp() {
  std::printf("usage: tessaron COMMAND [options]\n"
              "       tessaron --help | --version\n\n"
              "The host of the Tessaron DVCPRO HD codec: it loads the codec library\n"
              "(the one $TESSARON_CODEC names, else tessaronCodec.so beside it, else the one\n"
              "in ../lib/tessaron/ of an installed tessaron) and speaks to it through\n"
              "DriverProc, as a Video for Windows host does.\n\ncommands:\n");
  for (const auto& c : host::commands()) std::printf("  %-10s %s\n", c.name, c.summary);
  std::printf("\n'tessaron COMMAND --help' describes a command and its options.\n"
              "--version prints the host's version, and the codec's with the path it was loaded from.\n"
              "The codec's settings come from TESSARON_REGISTRY, else\n"
              "$XDG_CONFIG_HOME/tessaron/registry.reg, else ~/.config/tessaron/registry.reg.\n"
              "Exit codes: 0 done, 1 bad usage, 2 unreadable or invalid input, 3 the codec\n"
              "refused, 4 the output could not be written.  A failure prints one line\n"
              "\"tessaron: ...\" naming the file and what is wrong.\n");
}

// The host's version, and the codec's as it reports itself in ICM_GETINFO.
static int printVersion() {
  // Printed before the codec is loaded, so the host's version appears even when loading fails.
  std::printf("tessaron %s\n", kHostVersion);
  host::Codec codec;
  std::string error;
  if (!codec.load(error)) return host::fail(host::kRefused, error);
  const uintptr_t id = codec.open();
  if (!id) return host::fail(host::kRefused, "the codec refused to open an instance");
  tsr::vfw::ICINFO info{};
  // The codec answers with the number of bytes it filled in; anything but the whole structure
  // counts as no answer. The result is kept in ok so that the instance is closed on both outcomes.
  const bool ok = codec.send(id, tsr::vfw::ICM_GETINFO, reinterpret_cast<intptr_t>(&info), sizeof info) == sizeof info;
  codec.close(id);
  if (!ok) return host::fail(host::kRefused, "the codec gave no information");
  const std::string path = host::codecLibraryPath();
  // With a null buffer realpath allocates the result, which is freed below. If it fails, the path
  // is shown as given, and freeing null does nothing.
  char* resolved = realpath(path.c_str(), nullptr);
  const std::string shown = resolved ? resolved : path;
  std::free(resolved);
  // The high 16 bits are the major version and the low 16 the minor: 0x00030001 prints as 3.01.
  std::printf("codec %s: driver version %u.%02u, interface 0x%X\n", shown.c_str(),
              info.dwVersion >> 16, info.dwVersion & 0xFFFF, info.dwVersionICM);
  return host::kDone;
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    printHelp();
    // The same help either way, but a bare call counts as bad usage, so a script that forgot the
    // command sees a failure.
    return argc < 2 ? host::kUsage : host::kDone;
  }
  if (!std::strcmp(argv[1], "--version")) return printVersion();
  if (argv[1][0] == '-')
    return host::fail(host::kUsage, std::string("unknown option '") + argv[1] + "' (see tessaron --help)");
  for (const auto& c : host::commands()) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    // Every argument is searched before the command runs, so --help wins wherever it stands, even
    // after other options, and nothing is carried out.
    for (int i = 2; i < argc; ++i)
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::printf("%s", c.usage);
        return host::kDone;
      }
    // The command gets its own name as argv[0]: "tessaron info CARD/" arrives as two arguments,
    // "info" and "CARD/". Its result becomes the exit code.
    return c.run(argc - 1, argv + 1);
  }
  return host::fail(host::kUsage, std::string("unknown command '") + argv[1] + "' (see tessaron --help)");
}

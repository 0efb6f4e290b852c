// Placeholder for the dialogs until they land: behaves as a dialog closed with Cancel.
#include "settings/dialogs.h"

namespace tsr {
int runConfigurationDialog(intptr_t, CodecSettings&) { return 2; }
int runAboutDialog(intptr_t) { return 2; }
std::string browseForFolder() { return std::string(); }
}  // namespace tsr

// Tessaron configuration and about dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog.h"
#include "settings/settings.h"

namespace tsr::settings {
// Result 1 = OK, 2 = Cancel; the record is edited in place.
int runConfigurationDialog(intptr_t ownerWindow, CodecSettings& settings);
int runAboutDialog(intptr_t ownerWindow);
std::string browseForFolder();
// The dialog manager's layout of "CONFIGURE" or "ABOUT" (any other name: CONFIGURE).
const platform::DialogLayout& dialogLayout(const char* name);
}  // namespace tsr::settings

// Filter plug-in libraries of the filter graph stand-in (backend-specific loading).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com.h"

namespace tsr::com {
using GetClassObject = int32_t (*)(const Guid*, const Guid*, void**);
// The plug-ins' class factories, loaded once per process and kept.
std::vector<GetClassObject>& filterPlugins();
}  // namespace tsr::com

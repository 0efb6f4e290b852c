// The Green filters' private interfaces on Windows (green_com.cpp).
#pragma once

namespace tsr::directshow {

// Makes the platform's COM answer ISourceControl and IGrabberControl for the
// system's Green filters; the graph is built after it (again on every build:
// registering is idempotent).
void registerGreenInterfaces();

}  // namespace tsr::directshow

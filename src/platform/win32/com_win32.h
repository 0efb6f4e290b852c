// The system's COM under our interfaces (Windows): what a folder above the
// platform adds to it.  The private interfaces of filters are not the
// platform's to know, so the folder that defines one registers how a system
// object's interface of that identifier becomes ours, and the filters' adapters
// answer QueryInterface for it through that.
// Include after platform/com.h and <windows.h>.
#pragma once

#include "platform/com.h"

namespace tsr::com {

// Takes the system object's interface `real` (queried by its identifier and
// AddRef'ed; the wrapper keeps that reference) and answers ours at *out.
using InterfaceWrapper = HRESULT (*)(::IUnknown* real, void** out);

// Registers the wrapper of the interface iid; registering an identifier again
// replaces its wrapper.  At most 8 identifiers.
void registerInterfaceWrapper(const Guid& iid, InterfaceWrapper wrap);

}  // namespace tsr::com

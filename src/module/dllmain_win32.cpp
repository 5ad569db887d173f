// The module's load and unload entry routine. It does nothing and reports success for
// every notification; the run-time library that calls it has already registered the
// process-exit clean-ups (diagnostics/report.cpp) by then. Compiled into the module
// only, not into the base library.
#include "platform/win32/win32_util.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}

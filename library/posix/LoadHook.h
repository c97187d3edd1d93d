// Load and unload notifications for an ELF shared object, which its loader does not give: the
// view defines one LoadHook right after its static objects, so the attach step runs when they are
// constructed (at dlopen, or at program start) and the unload step runs before they are
// destroyed (at the dlclose that unloads the library, or at exit).
#pragma once

#include "library/View.h"

namespace vorlin::view {

class LoadHook {
  public:
    // When the attach step fails (no memory for the engine), every OpenVorlin returns false.
    LoadHook() { Attach(); }
    LoadHook(const LoadHook&) = delete;
    LoadHook& operator=(const LoadHook&) = delete;
    // Other threads still run at exit and at dlclose, so the view closes as by CloseVorlin.
    ~LoadHook() { Detach(Unload::Library); }
};

}  // namespace vorlin::view

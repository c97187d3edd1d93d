// The Windows loader notifies the library itself: DllMain runs the attach step after the static
// objects are constructed and the unload step before they are destroyed, so the view needs no
// hook object of its own here.
#pragma once

namespace vorlin::view {

class LoadHook {};

}  // namespace vorlin::view

// Large pages on Windows need a privilege that processes do not have by default, and must be
// allocated as such; the library's memory keeps small pages there.
#include "vesk/Graphics/Source/Memory.h"

namespace vesk {
namespace platform {

void AdviseLargePages(void*, std::size_t) {}

}  // namespace platform
}  // namespace vesk

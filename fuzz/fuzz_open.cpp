// libFuzzer target for the whole OpenVorlin path: the input is written to a file, opened on a
// surface in memory with a rectangle the input chooses, played for its first frames on the
// library's playback thread, and closed.
#include <cstddef>
#include <cstdint>

#include "InputFile.h"
#include "OpenInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* path = vorlin::fuzz::WriteInputFile(data, size)) {
        vorlin::fuzz::OpenPlayAndClose(path, data, size);
    }
    return 0;
}

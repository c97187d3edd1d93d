// libFuzzer target for the whole OpenVorlin path: the input is written to a file, opened on a
// surface in memory with a rectangle the input chooses, played for its first frames on the
// library's playback thread, and closed.
#include <cstddef>
#include <cstdint>

#include "InputFile.h"
#include "OpenInput.h"
#include "vesk/Graphics/Source/GifReader.h"

// Images are decoded on the calling thread: libFuzzer's comparison tracing, called from several
// decoding threads at once, makes them about ten times slower, which would show as timeouts.
// fuzz_reader's reads through a file exercise the decoding threads.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vesk::gif::SetDecodeThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const char* path = vorlin::fuzz::WriteInputFile(data, size)) {
        vorlin::fuzz::OpenPlayAndClose(path, data, size);
    }
    return 0;
}

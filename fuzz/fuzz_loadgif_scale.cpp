// libFuzzer target for composing, scaling and drawing: LoadGif from memory, Scale to the size
// that the input's last 4 bytes give, and every frame drawn onto a small bitmap.
#include <cstddef>
#include <cstdint>

#include "GifFuzzInput.h"
#include "vesk/Graphics/Source/GifReader.h"

// Images are decoded on the calling thread: libFuzzer's comparison tracing, called from several
// decoding threads at once, makes them about ten times slower, which would show as timeouts.
// fuzz_reader's reads through a file exercise the decoding threads.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vesk::gif::SetDecodeThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlin::fuzz::LoadScaleAndDraw(data, size);
    return 0;
}

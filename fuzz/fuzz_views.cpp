// libFuzzer target for the views of vorlin.h, driven by random calls (see ViewsInput.h).
#include <cstddef>
#include <cstdint>

#include "ViewsInput.h"
#include "vesk/Graphics/Source/GifReader.h"

// Images are decoded on the calling thread (the view's worker): libFuzzer's comparison tracing,
// called from several decoding threads at once, makes them far slower.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vesk::gif::SetDecodeThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlin::fuzz::PlayViewsAndClose(data, size);
    return 0;
}

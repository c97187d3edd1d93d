// libFuzzer target for the pull decoder of vorlin.h (see DecoderInput.h).
#include <cstddef>
#include <cstdint>

#include "DecoderInput.h"
#include "vesk/Graphics/Source/GifReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vesk::gif::SetDecodeThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlin::fuzz::PullTwoPlays(data, size);
    return 0;
}

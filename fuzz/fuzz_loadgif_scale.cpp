// libFuzzer target for composing, scaling and drawing: LoadGif from memory, Scale to the size
// that the input's last 4 bytes give, and every frame drawn onto a small bitmap.
#include <cstddef>
#include <cstdint>

#include "GifFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlin::fuzz::LoadScaleAndDraw(data, size);
    return 0;
}

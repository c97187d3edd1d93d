// libFuzzer target for the GIF reader and the LZW decoder: each input is read as a whole file
// from memory (and, for one input in eight, through a file as well, which must give the same
// images), then as a bare LZW code stream by the LZW decoder, checked against the plain one.
#include <cstddef>
#include <cstdint>

#include "GifFuzzInput.h"
#include "InputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* path = nullptr;
    if (vorlin::fuzz::ReadsThroughFile(data, size)) {
        path = vorlin::fuzz::WriteInputFile(data, size);
    }
    vorlin::fuzz::ReadAndDecode(data, size, path);
    return 0;
}

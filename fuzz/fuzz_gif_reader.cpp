// libFuzzer target: each input is read as a whole GIF file by C_ImageSet::Load, composed,
// scaled and drawn, and read as a bare LZW code stream by DecodeLzw.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "GifFuzzInput.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

// One file per fuzzing process, rewritten for every input.
const std::string& InputPath() {
    static const std::string path =
        "/tmp/vorlin-fuzz-" + std::to_string(static_cast<long>(getpid())) + ".gif";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) == 0 && written) {
        vesk::gif::C_ImageSet set;
        set.Load(InputPath().c_str());
        vorlin::fuzz::ComposeScaleAndDraw(InputPath().c_str(), data, size);
    }
    vorlin::fuzz::DecodeAsCodeStream(data, size);
    return 0;
}

// Decoding a whole file into indexed images: our reader and LZW decoder against giflib's
// DGifSlurp on the same files. Run: decode_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

// Must stay above kRegistered: objects in one translation unit are initialised in order of
// definition, and the registration loop reads this list before main.
const std::vector<std::string> kFiles = {
    "valid/wuffs-harvesters.gif",           // one large image, full LZW tables
    "valid/wuffs-gifplayer-muybridge.gif",  // 380 frames, deferred clear
    "valid/wuffs-hibiscus.primitive.gif",
    "valid/wuffs-bricks-dither.gif",
};

std::string PathOf(const std::string& name) {
    return std::string(VORLIN_BENCH_CORPUS) + "/" + name;
}

bool Exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
        std::fclose(f);
    }
    return f != nullptr;
}

void BM_VorlinLoad(benchmark::State& state, const std::string& name) {
    const std::string path = PathOf(name);
    // Checked ahead of the timing loop, so an absent file is reported as an error instead of being
    // timed as a very fast failed load.
    if (!Exists(path)) {
        state.SkipWithError("corpus file absent");
        return;
    }
    for (auto _ : state) {
        // Built anew in each iteration, so no load starts from an earlier result; its destruction
        // is timed too, as DGifCloseFile is for giflib.
        vesk::gif::C_ImageSet set;
        benchmark::DoNotOptimize(set.Load(path.c_str()));
    }
}

void BM_GiflibSlurp(benchmark::State& state, const std::string& name) {
    const std::string path = PathOf(name);
    if (!Exists(path)) {
        state.SkipWithError("corpus file absent");
        return;
    }
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
        if (gif == nullptr) {
            state.SkipWithError("giflib cannot open the file");
            // After SkipWithError the loop has to be left explicitly, and there is no handle to
            // close yet.
            return;
        }
        benchmark::DoNotOptimize(DGifSlurp(gif));
        // Frees the slurped images along with the handle; without it every iteration would leak
        // both.
        DGifCloseFile(gif, &error);
    }
}

// Decoding and composing into full-colour frames, what OpenVorlin does before scaling.
void BM_VorlinLoadGif(benchmark::State& state, const std::string& name) {
    const std::string path = PathOf(name);
    if (!Exists(path)) {
        state.SkipWithError("corpus file absent");
        return;
    }
    for (auto _ : state) {
        vesk::TAnimatedImageSet set;
        benchmark::DoNotOptimize(vesk::LoadGif(path.c_str(), set));
    }
}

// The initialiser runs the lambda during static initialisation, so the benchmarks exist before
// BENCHMARK_MAIN's main looks for them. Four files give twelve benchmarks; the filter vorlin_load/
// selects four, while vorlin_load also matches the vorlin_loadgif ones.
const bool kRegistered = [] {
    for (const auto& name : kFiles) {
        benchmark::RegisterBenchmark(("vorlin_load/" + name).c_str(), BM_VorlinLoad, name);
        benchmark::RegisterBenchmark(("giflib_slurp/" + name).c_str(), BM_GiflibSlurp, name);
        benchmark::RegisterBenchmark(("vorlin_loadgif/" + name).c_str(), BM_VorlinLoadGif, name);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();

// A steady workload for a profiler: one GIF file, read into memory once, decoded and composed by
// LoadGif over and over on the calling thread, the set destroyed after every call. Prints the
// median, minimum and first time per call, and the median time the destruction took (not part
// of a call's time). scripts/profile-breakdown.sh runs it under perf.
//
// usage: vorlin_profile FILE [CALLS] [--threads K] [--marks PATH]
//   CALLS        how many times LoadGif runs (default 20)
//   --threads K  passed to SetDecodeThreads (default 1: everything on the calling thread)
//   --marks PATH writes one line per call to PATH, "START END" in nanoseconds of CLOCK_MONOTONIC,
//                the clock perf stamps its samples with under -k CLOCK_MONOTONIC: a profile can
//                then keep the samples taken inside LoadGif and nothing else
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double Milliseconds(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool ParseCount(const char* text, long minimum, long& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < minimum || parsed > 1000000) {
        return false;
    }
    value = parsed;
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: vorlin_profile FILE [CALLS] [--threads K] [--marks PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    const char* marksPath = nullptr;
    long calls = 20;
    long threads = 1;
    bool haveCalls = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            if (i + 1 == argc || !ParseCount(argv[i + 1], 0, threads)) {
                return Usage();
            }
            ++i;
        } else if (std::strcmp(argv[i], "--marks") == 0) {
            if (i + 1 == argc) {
                return Usage();
            }
            marksPath = argv[++i];
        } else if (path == nullptr) {
            path = argv[i];
        } else if (!haveCalls && ParseCount(argv[i], 1, calls)) {
            haveCalls = true;
        } else {
            return Usage();
        }
    }
    if (path == nullptr) {
        return Usage();
    }

    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> data;
    if (file) {
        data.resize(static_cast<std::size_t>(file.tellg()));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    if (!file) {
        std::fprintf(stderr, "vorlin_profile: cannot read %s\n", path);
        return 1;
    }
    vesk::gif::SetDecodeThreads(static_cast<int>(threads));

    std::vector<double> loads;
    std::vector<double> destroys;
    std::vector<std::pair<std::int64_t, std::int64_t>> marks;
    std::int32_t frames = 0;
    for (long call = 0; call < calls; ++call) {
        auto set = std::make_unique<vesk::TAnimatedImageSet>();
        const std::int64_t start = MonotonicNs();
        const bool loaded = vesk::LoadGif(data.data(), data.size(), *set);
        const std::int64_t loadedAt = MonotonicNs();
        if (!loaded) {
            std::fprintf(stderr, "vorlin_profile: LoadGif refused %s\n", path);
            return 1;
        }
        frames = set->Count();
        set.reset();
        loads.push_back(Milliseconds(loadedAt - start));
        destroys.push_back(Milliseconds(MonotonicNs() - loadedAt));
        marks.emplace_back(start, loadedAt);
    }
    if (marksPath != nullptr) {
        std::FILE* out = std::fopen(marksPath, "w");
        if (out == nullptr) {
            std::fprintf(stderr, "vorlin_profile: cannot write %s\n", marksPath);
            return 1;
        }
        for (const auto& [begin, end] : marks) {
            std::fprintf(out, "%lld %lld\n", static_cast<long long>(begin),
                         static_cast<long long>(end));
        }
        std::fclose(out);
    }
    std::printf("%s: %d frames, %zu bytes, %ld calls, %ld thread(s)\n", path, frames, data.size(),
                calls, threads);
    std::printf("LoadGif ms per call: median %.3f  min %.3f  first %.3f\n", Median(loads),
                *std::min_element(loads.begin(), loads.end()), loads.front());
    std::printf("destroying the set, ms per call: median %.3f\n", Median(destroys));
    return 0;
}

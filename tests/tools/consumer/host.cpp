// A small C++ user of the installed static animation library: composes a GIF and scales it.
//
//   cxx_host FILE WIDTH HEIGHT
//
// WIDTH x HEIGHT is the file's logical screen. Exit code 0 when every check holds.
#include <cstdio>
#include <cstdlib>

#include "vesk/Graphics/ANIMATION.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cxx_host FILE WIDTH HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    vesk::TAnimatedImageSet set;
    if (!vesk::LoadGif(argv[1], set)) {
        std::fprintf(stderr, "cxx_host: LoadGif(%s): have false, want true\n", argv[1]);
        return 1;
    }
    int failures = 0;
    if (set.Count() < 2 || set.Width != width || set.Height != height) {
        std::fprintf(stderr, "cxx_host: have %d frames of %dx%d, want 2 or more of %dx%d\n",
                     set.Count(), set.Width, set.Height, width, height);
        ++failures;
    }
    vesk::Scale(set, width / 2, height / 2);
    const vesk::TBitmap& first = set.Image(0).Bitmap();
    if (first.Width() != width / 2 || first.Height() != height / 2) {
        std::fprintf(stderr, "cxx_host: scaled frame 0: have %dx%d, want %dx%d\n", first.Width(),
                     first.Height(), width / 2, height / 2);
        ++failures;
    }
    if (failures == 0) {
        std::printf("cxx_host: %d frames composed and scaled\n", set.Count());
    }
    return failures == 0 ? 0 : 1;
}

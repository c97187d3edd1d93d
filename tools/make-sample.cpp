// make-sample: writes the project's sample animation, a shaded ball bouncing across a field
// under a sky, as a looping GIF.
//
//   make-sample OUTPUT.gif
//
// The picture is rendered frame by frame into palette indices; frame 0 is stored whole, every
// later frame as the rectangle that changed since the frame before, with the unchanged pixels
// inside it transparent. The encoder is deliberately the simplest valid one: LZW with literal
// codes only, and a clear code often enough that the code width never grows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// 80 x 48 fills an 80 x 24 terminal in half blocks, and whole multiples of it scale without
// rounding.
constexpr int kWidth = 80;
constexpr int kHeight = 48;
constexpr int kFrames = 32;
constexpr int kDelayCentiseconds = 5;

// Palette layout: 128 entries, so indices fit in 7 bits.
constexpr int kDepth = 7;
constexpr int kSky = 0;       // 36 shades, one per sky row
constexpr int kSkyRows = 36;  // the horizon
constexpr int kGround = 36;   // 12 shades, one per ground row
constexpr int kBall = 48;     // 32 shades from shadowed to highlight
constexpr int kBallShades = 32;
constexpr int kShadow = 80;  // 12 shades: the ground rows, darkened
constexpr int kTransparent = 127;

struct Rgb {
    std::uint8_t red, green, blue;
};

std::uint8_t Mix(double a, double b, double t) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0)));
}

Rgb Blend(Rgb a, Rgb b, double t) {
    return {Mix(a.red, b.red, t), Mix(a.green, b.green, t), Mix(a.blue, b.blue, t)};
}

std::vector<Rgb> MakePalette() {
    std::vector<Rgb> palette(1 << kDepth, Rgb{255, 0, 255});
    for (int i = 0; i < kSkyRows; ++i) {
        palette[kSky + i] = Blend({70, 130, 210}, {200, 225, 245}, i / double(kSkyRows - 1));
    }
    for (int i = 0; i < kHeight - kSkyRows; ++i) {
        Rgb ground = Blend({120, 180, 70}, {60, 120, 40}, i / double(kHeight - kSkyRows - 1));
        palette[kGround + i] = ground;
        palette[kShadow + i] = Blend(ground, {20, 40, 15}, 0.55);
    }
    for (int i = 0; i < kBallShades; ++i) {
        double t = i / double(kBallShades - 1);
        palette[kBall + i] = t < 0.7 ? Blend({90, 10, 20}, {225, 45, 35}, t / 0.7)
                                     : Blend({225, 45, 35}, {255, 235, 190}, (t - 0.7) / 0.3);
    }
    return palette;
}

// The picture at frame f: the ball crosses from left to right and back once per loop and
// bounces twice on the way each direction, squashed a little where it touches the ground.
Bytes RenderFrame(int f) {
    Bytes picture(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t index = y < kSkyRows ? kSky + y : kGround + (y - kSkyRows);
        std::fill_n(picture.begin() + y * kWidth, kWidth, index);
    }

    const double phase = f / double(kFrames);
    const double radius = 6.0;
    const double cx = kWidth / 2.0 - 26.0 * std::cos(2 * std::numbers::pi * phase);
    const double bounce = std::fmod(phase * 4.0, 1.0);                // 4 bounces per loop
    const double height = 1.0 - (2 * bounce - 1) * (2 * bounce - 1);  // 0 at the ground
    const double floorY = kSkyRows + 5.0;                             // where the ball touches
    const bool touching = height < 0.05;
    const double rx = touching ? radius * 1.18 : radius;
    const double ry = touching ? radius * 0.82 : radius;
    const double cy = floorY - ry - height * 27.0;

    // The shadow shrinks as the ball rises.
    const double shadowRx = radius * (1.2 - 0.6 * height);
    const double shadowRy = 2.0 - 1.0 * height;
    for (int y = kSkyRows; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double dx = (x + 0.5 - cx) / shadowRx, dy = (y + 0.5 - floorY - 0.5) / shadowRy;
            if (dx * dx + dy * dy <= 1.0) {
                picture[y * kWidth + x] = static_cast<std::uint8_t>(kShadow + (y - kSkyRows));
            }
        }
    }

    // Lambert shading with the light from the upper left, plus a small highlight.
    const double light[3] = {-0.45, -0.55, 0.70};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
            double r2 = nx * nx + ny * ny;
            if (r2 > 0.92) {  // a little inside the edge: no single-pixel bumps on the outline
                continue;
            }
            double nz = std::sqrt(1.0 - r2);
            double lambert = std::max(0.0, nx * light[0] + ny * light[1] + nz * light[2]);
            double shade = std::clamp(0.15 + 0.85 * std::pow(lambert, 1.6), 0.0, 1.0);
            int index = kBall + static_cast<int>(std::lround(shade * (kBallShades - 1)));
            picture[y * kWidth + x] = static_cast<std::uint8_t>(index);
        }
    }
    return picture;
}

// LZW with literal codes only. After a clear code the decoder adds one table entry for every
// code but the first; clearing every 2^depth - 2 codes keeps its next free code below
// 2^(depth + 1), so every code has depth + 1 bits.
Bytes EncodeLiteralLzw(const Bytes& indices, int depth) {
    const unsigned clear = 1u << depth;
    const unsigned end = clear + 1;
    const int width = depth + 1;
    const unsigned codesPerClear = (1u << depth) - 2;

    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](unsigned code) {
        bits |= code << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    unsigned sinceClear = codesPerClear;
    for (std::uint8_t index : indices) {
        if (sinceClear == codesPerClear) {
            put(clear);
            sinceClear = 0;
        }
        put(index);
        ++sinceClear;
    }
    put(end);
    if (count > 0) {
        out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    }
    return out;
}

void PutWord(Bytes& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void PutSubBlocks(Bytes& out, const Bytes& data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
    out.push_back(0);
}

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

// The smallest rectangle holding every pixel that differs between the two pictures; a 1 x 1
// rectangle at the origin when none does (a GIF image cannot be empty).
Box ChangedBox(const Bytes& before, const Bytes& after) {
    Box box{kWidth, kHeight, 0, 0};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (before[y * kWidth + x] != after[y * kWidth + x]) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
        }
    }
    if (box.right == 0) {
        box = {0, 0, 1, 1};
    }
    return box;
}

Bytes EncodeSample() {
    const std::vector<Rgb> palette = MakePalette();
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    PutWord(out, kWidth);
    PutWord(out, kHeight);
    out.push_back(static_cast<std::uint8_t>(0x80 | ((kDepth - 1) << 4) | (kDepth - 1)));
    out.push_back(0);  // background: the top sky colour
    out.push_back(0);  // no aspect ratio
    for (const Rgb& c : palette) {
        out.insert(out.end(), {c.red, c.green, c.blue});
    }
    // NETSCAPE2.0 application extension: loop for ever.
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3,
                           1, 0, 0, 0});

    Bytes previous;
    for (int f = 0; f < kFrames; ++f) {
        Bytes picture = RenderFrame(f);
        Box box = f == 0 ? Box{0, 0, kWidth, kHeight} : ChangedBox(previous, picture);
        Bytes indices;
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                std::uint8_t now = picture[y * kWidth + x];
                bool same = f > 0 && previous[y * kWidth + x] == now;
                indices.push_back(same ? kTransparent : now);
            }
        }
        // Graphic control: disposal 1 (leave in place), transparency on for later frames.
        out.insert(out.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(0x04 | (f > 0 ? 1 : 0))});
        PutWord(out, kDelayCentiseconds);
        out.insert(out.end(), {static_cast<std::uint8_t>(kTransparent), 0});

        out.push_back(0x2C);
        PutWord(out, box.left);
        PutWord(out, box.top);
        PutWord(out, box.right - box.left);
        PutWord(out, box.bottom - box.top);
        out.push_back(0);  // no local table, not interlaced
        out.push_back(kDepth);
        PutSubBlocks(out, EncodeLiteralLzw(indices, kDepth));
        previous = std::move(picture);
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-sample OUTPUT.gif\n");
        return 2;
    }
    const Bytes gif = EncodeSample();
    const std::string path = argv[1];
    const std::string temporary = path + ".tmp";
    // Written beside the target and renamed, so a build never sees half a file.
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    bool ok = std::fwrite(gif.data(), 1, gif.size(), file) == gif.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}

#include "vesk/Graphics/Source/PixelRows.h"

#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VESK_ROWS_X86 1
#include <immintrin.h>
#endif

namespace vesk::raster {
namespace {

void CopyBgr24(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    std::memcpy(to, from, 3 * count);
}

// Blue and red change places when kSwap; the fourth byte is 0xFF. On a little-endian
// processor each pixel but the last is one 4-byte load, whose fourth byte (the next pixel's
// first) is replaced, and one 4-byte store; the last pixel is read byte by byte, so that
// nothing past the row is read.
template <bool kSwap>
void ExpandPortable(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < count; ++i, to += 4, from += 3) {
            std::uint32_t pixel;
            std::memcpy(&pixel, from, 4);
            if constexpr (kSwap) {
                pixel = ((pixel & 0xFFu) << 16) | (pixel & 0xFF00u) | ((pixel >> 16) & 0xFFu);
            }
            pixel |= 0xFF000000u;
            std::memcpy(to, &pixel, 4);
        }
    }
    for (; i < count; ++i, to += 4, from += 3) {
        to[0] = from[kSwap ? 2 : 0];
        to[1] = from[1];
        to[2] = from[kSwap ? 0 : 2];
        to[3] = 0xFF;
    }
}

#if defined(VESK_ROWS_X86)

// Within each 16 bytes, four pixels of 3 bytes from byte kFirst on become four of 4 bytes; the
// fourth byte of each comes out 0 (index -128) and is set by the OR with the opaque constant.
template <bool kSwap, int kFirst>
__attribute__((target("ssse3"))) __m128i ExpandMask128() {
    constexpr char f = kFirst;
    return kSwap ? _mm_setr_epi8(f + 2, f + 1, f, -128, f + 5, f + 4, f + 3, -128, f + 8, f + 7,
                                 f + 6, -128, f + 11, f + 10, f + 9, -128)
                 : _mm_setr_epi8(f, f + 1, f + 2, -128, f + 3, f + 4, f + 5, -128, f + 6, f + 7,
                                 f + 8, -128, f + 9, f + 10, f + 11, -128);
}

// 16 pixels from the 48 bytes of three loads, none read past the row's last pixel.
template <bool kSwap>
__attribute__((target("ssse3"))) void ExpandSsse3(std::uint8_t* to, const std::uint8_t* from,
                                                  std::size_t count) {
    const __m128i mask = ExpandMask128<kSwap, 0>();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16, to += 64, from += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i p0 = a;                          // bytes 0-11
        const __m128i p1 = _mm_alignr_epi8(b, a, 12);  // bytes 12-23
        const __m128i p2 = _mm_alignr_epi8(c, b, 8);   // bytes 24-35
        const __m128i p3 = _mm_srli_si128(c, 4);       // bytes 36-47
        auto* out = reinterpret_cast<__m128i*>(to);
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(p0, mask), opaque));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, mask), opaque));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, mask), opaque));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, mask), opaque));
    }
    ExpandPortable<kSwap>(to, from, count - i);
}

// Eight pixels in the two lanes of a register: pixels 0-3 from the first 12 of 16 bytes at
// from, pixels 4-7 from the last 12 of 16 bytes at from + 8, so that nothing past the eighth
// pixel is read.
__attribute__((target("avx2"))) inline __m256i LoadEightPixels(const std::uint8_t* from) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// 32 pixels at a time, the rest as above.
template <bool kSwap>
__attribute__((target("avx2"))) void ExpandAvx2(std::uint8_t* to, const std::uint8_t* from,
                                                std::size_t count) {
    // (The masks are named first: the intrinsic may be a macro, which a template's comma splits.)
    const __m128i lowMask = ExpandMask128<kSwap, 0>();
    const __m128i highMask = ExpandMask128<kSwap, 4>();
    const __m256i mask = _mm256_inserti128_si256(_mm256_castsi128_si256(lowMask), highMask, 1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32, to += 128, from += 96) {
        auto* out = reinterpret_cast<__m256i*>(to);
        for (int k = 0; k < 4; ++k) {
            const __m256i pixels = LoadEightPixels(from + 24 * k);
            _mm256_storeu_si256(out + k,
                                _mm256_or_si256(_mm256_shuffle_epi8(pixels, mask), opaque));
        }
    }
    ExpandSsse3<kSwap>(to, from, count - i);
}

// The processor's features, detected once. The detection runs here first, since a static
// object's constructor may ask before the compiler's own start-up code has run it.
struct Features {
    Features() {
        __builtin_cpu_init();
        avx2 = __builtin_cpu_supports("avx2") != 0;
        ssse3 = __builtin_cpu_supports("ssse3") != 0;
    }
    bool avx2 = false;
    bool ssse3 = false;
};

const Features& ProcessorFeatures() {
    static const Features features;
    return features;
}

#endif

}  // namespace

RowWriter PortableRowWriterFor(RowFormat format) {
    switch (format) {
        case RowFormat::Bgr24:
            return &CopyBgr24;
        case RowFormat::Bgrx32:
            return &ExpandPortable<false>;
        case RowFormat::Rgbx32:
            return &ExpandPortable<true>;
    }
    return &CopyBgr24;
}

RowWriter RowWriterFor(RowFormat format) {
#if defined(VESK_ROWS_X86)
    if (format == RowFormat::Bgrx32 || format == RowFormat::Rgbx32) {
        const bool swap = format == RowFormat::Rgbx32;
        if (ProcessorFeatures().avx2) {
            return swap ? &ExpandAvx2<true> : &ExpandAvx2<false>;
        }
        if (ProcessorFeatures().ssse3) {
            return swap ? &ExpandSsse3<true> : &ExpandSsse3<false>;
        }
    }
#endif
    return PortableRowWriterFor(format);
}

void FillRow(RowFormat format, std::uint8_t* to, std::size_t count, std::uint8_t blue,
             std::uint8_t green, std::uint8_t red) {
    if (format == RowFormat::Bgr24) {
        const std::uint8_t pixel[3] = {blue, green, red};
        for (std::size_t i = 0; i < count; ++i, to += 3) {
            std::memcpy(to, pixel, 3);
        }
        return;
    }
    const std::uint8_t bytes[4] = {format == RowFormat::Rgbx32 ? red : blue, green,
                                   format == RowFormat::Rgbx32 ? blue : red, 0xFF};
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    for (std::size_t i = 0; i < count; ++i, to += 4) {
        std::memcpy(to, &word, 4);
    }
}

}  // namespace vesk::raster

// What a GIF file holds, from its block structure alone: no image data is decoded, so probing
// costs one pass over the bytes (each data sub-block is skipped by its size byte) and no memory
// beyond the bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::gif {

struct Facts {
    std::int32_t width = 0;  // the logical screen
    std::int32_t height = 0;
    // Images whose blocks are complete (a player may show fewer when one does not decode).
    std::int32_t frames = 0;
    // Plays of the whole animation: 1 without a loop extension, 0 for a loop count of 0
    // (forever), n + 1 for a loop count of n; the last NETSCAPE2.0 or ANIMEXTS1.0 loop
    // sub-block counts.
    std::int32_t plays = 1;
    // True when some pixel may be left unpainted: an image with a transparent colour, a first
    // image that does not cover the screen, or a disposal that restores (2 or 3) before the
    // last image.
    bool transparent = false;
    // One play in milliseconds: the images' delays as frames show them, a delay of 0 as 100.
    std::int64_t durationMs = 0;
};

// A frame's delay in milliseconds as it counts towards a play: 0 stands for 100.
std::int32_t PlayedDelay(std::int32_t delayMs);

enum class ProbeResult {
    Ok,
    NotGif,   // no "GIF" signature with a logical screen after it
    NoFrame,  // no complete image
};

ProbeResult Probe(const std::uint8_t* data, std::size_t size, Facts& facts);

}  // namespace vesk::gif

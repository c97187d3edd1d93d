// The pull decoder of vorlin.h for one input, shared by the fuzz_decoder target and the
// crash-regression test: the input's first bytes choose the output size, the format and whether
// the bytes are borrowed; the rest is the file, held in memory. Two whole plays are pulled, with
// a rewind between them, and the file is probed as well. What the API's contract rules out (a
// decoder opening on bytes the probe refuses, a changed rectangle outside the picture, frame
// indices out of order) aborts, so the fuzzer reports it like a crash. Linux only: it calls the
// exports of vorlin.h linked into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vorlin.h"

namespace vorlin::fuzz {

// Byte 0: width (0 to 63: 0 keeps the file's or its aspect ratio); byte 1: height; byte 2:
// format (1 to 5) in bits 0-2 and borrowing in bit 3.
inline constexpr std::size_t kDecoderChoiceBytes = 3;
// Pulls at most this many pictures a play, so that a file of very many tiny frames stays quick.
inline constexpr int kMostPulledFrames = 2000;

inline void PullTwoPlays(const std::uint8_t* data, std::size_t size) {
    if (size < kDecoderChoiceBytes) {
        return;
    }
    const std::uint8_t* file = data + kDecoderChoiceBytes;
    const std::size_t fileSize = size - kDecoderChoiceBytes;
    VorlinInfo probed{};
    probed.struct_size = sizeof probed;
    const int32_t probeStatus = vorlin_probe_memory(file, fileSize, &probed);

    VorlinDecoderConfig config{};
    config.struct_size = sizeof config;
    config.data = fileSize > 0 ? file : nullptr;
    config.size = fileSize;
    config.width = data[0] & 63;
    config.height = data[1] & 63;
    config.format = 1 + (data[2] & 7) % 5;
    config.flags = (data[2] & 8) != 0 ? VORLIN_SOURCE_BORROW : 0;
    if (probeStatus != VORLIN_OK || probed.width <= 0 || probed.height <= 0) {
        // Opening must fail the same way; nothing to pull.
        VorlinDecoder* decoder = nullptr;
        if (vorlin_decoder_open(&config, &decoder) == VORLIN_OK) {
            std::abort();
        }
        return;
    }
    // A bound on the output size: a side given as 0 follows the other side's factor.
    const std::int64_t w = config.width, h = config.height;
    const std::int64_t width = w == 0 && h == 0 ? probed.width
                               : w == 0         ? probed.width * h / probed.height + 1
                                                : w;
    const std::int64_t height = w == 0 && h == 0 ? probed.height
                                : h == 0         ? probed.height * w / probed.width + 1
                                                 : h;
    if (width * height > (std::int64_t{1} << 22)) {
        return;
    }
    VorlinDecoder* decoder = nullptr;
    if (vorlin_decoder_open(&config, &decoder) != VORLIN_OK) {
        return;
    }
    VorlinInfo info{};
    info.struct_size = sizeof info;
    if (vorlin_decoder_info(decoder, &info) != VORLIN_OK ||
        info.frame_count != probed.frame_count) {
        std::abort();
    }
    const auto stride = static_cast<int32_t>(4 * width);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * height));
    for (int play = 0; play < 2; ++play) {
        for (int i = 0; i < kMostPulledFrames; ++i) {
            VorlinFrame frame{};
            frame.struct_size = sizeof frame;
            if (vorlin_decoder_next(decoder, pixels.data(), stride, &frame) != VORLIN_OK) {
                break;
            }
            if (frame.left < 0 || frame.top < 0 || frame.left > frame.right ||
                frame.top > frame.bottom || frame.right > width || frame.bottom > height ||
                frame.index != i) {
                std::abort();
            }
        }
        vorlin_decoder_rewind(decoder);
    }
    vorlin_decoder_close(decoder);
    return;
}

}  // namespace vorlin::fuzz

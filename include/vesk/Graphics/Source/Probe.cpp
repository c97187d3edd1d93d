#include "vesk/Graphics/Source/Probe.h"

#include <cstring>

#include "vesk/Graphics/Source/Disposal.h"
#include "vesk/Graphics/Source/GifHeader.h"

namespace vesk::gif {

namespace {

constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kGraphicControl = 0xF9;
constexpr std::uint8_t kApplication = 0xFF;

// Reads the bytes in order; every read past the end fails and leaves the cursor at the end.
class Cursor {
  public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Byte(std::uint8_t& value) {
        if (at_ >= size_) {
            return false;
        }
        value = data_[at_++];
        return true;
    }
    const std::uint8_t* Take(std::size_t count) {
        if (size_ - at_ < count) {
            at_ = size_;
            return nullptr;
        }
        const std::uint8_t* bytes = data_ + at_;
        at_ += count;
        return bytes;
    }
    // Skips sub-blocks up to and including the terminator; false when the data ends first.
    bool SkipSubBlocks() {
        for (std::uint8_t size = 0;;) {
            if (!Byte(size)) {
                return false;
            }
            if (size == 0) {
                return true;
            }
            if (Take(size) == nullptr) {
                return false;
            }
        }
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::int32_t Little16(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8);
}

// An application extension's sub-blocks; a loop sub-block (id 1) of NETSCAPE2.0 or
// ANIMEXTS1.0 sets plays. False when the data ends inside.
bool ReadApplication(Cursor& in, Facts& facts) {
    std::uint8_t size = 0;
    if (!in.Byte(size)) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    const std::uint8_t* id = in.Take(size);
    if (id == nullptr) {
        return false;
    }
    const bool looping = size == 11 && (std::memcmp(id, "NETSCAPE2.0", 11) == 0 ||
                                        std::memcmp(id, "ANIMEXTS1.0", 11) == 0);
    for (;;) {
        if (!in.Byte(size)) {
            return false;
        }
        if (size == 0) {
            return true;
        }
        const std::uint8_t* block = in.Take(size);
        if (block == nullptr) {
            return false;
        }
        if (looping && size >= 3 && block[0] == 1) {
            const std::int32_t count = Little16(block + 1);
            facts.plays = count == 0 ? 0 : count + 1;
        }
    }
}

}  // namespace

std::int32_t PlayedDelay(std::int32_t delayMs) {
    return delayMs == 0 ? 100 : delayMs;
}

ProbeResult Probe(const std::uint8_t* data, std::size_t size, Facts& facts) {
    facts = Facts{};
    Cursor in(data, size);
    ScreenDescriptor screen;
    if (!ParseScreen(in.Take(kScreenBytes), kScreenBytes, screen)) {
        return ProbeResult::NotGif;
    }
    facts.width = screen.width;
    facts.height = screen.height;
    if (screen.flags.HasGlobalTable() &&
        in.Take(3u * static_cast<unsigned>(screen.flags.TableEntries())) == nullptr) {
        return ProbeResult::NoFrame;
    }
    // The graphic control waiting for the next image.
    bool control = false;
    std::int32_t delayMs = 0;
    std::int32_t disposal = 0;
    bool transparentIndex = false;
    bool restoredBeforeLast = false;  // a restoring disposal on an image that another follows
    for (std::uint8_t introducer = 0; in.Byte(introducer);) {
        if (introducer == kTrailer) {
            break;
        }
        if (introducer == kExtension) {
            std::uint8_t label = 0;
            if (!in.Byte(label)) {
                break;
            }
            if (label == kGraphicControl) {
                // As the reader takes it: four data bytes after the size byte, whatever that
                // says, then the terminator.
                //   0 size  1 ControlFlags  2-3 delay (centiseconds)  4 transparent index
                const std::uint8_t* fields = in.Take(5);
                std::uint8_t terminator = 0;
                if (fields == nullptr || !in.Byte(terminator)) {
                    break;
                }
                control = true;
                const ControlFlags flags{fields[1]};
                disposal = flags.Disposal();
                transparentIndex = flags.HasTransparency();
                delayMs = Little16(fields + 2) * 10;
            } else if (label == kApplication) {
                if (!ReadApplication(in, facts)) {
                    break;
                }
            } else if (!in.SkipSubBlocks()) {
                break;
            }
            continue;
        }
        if (introducer != kImage) {
            continue;  // as the reader does: a stray byte is skipped on its own
        }
        // 0-1 left  2-3 top  4-5 width  6-7 height  8 ImageFlags; then the local table, if any
        const std::uint8_t* descriptor = in.Take(9);
        if (descriptor == nullptr) {
            break;
        }
        const ImageFlags local{descriptor[8]};
        std::uint8_t minimumCodeSize = 0;
        if ((local.HasLocalTable() &&
             in.Take(3u * static_cast<unsigned>(local.TableEntries())) == nullptr) ||
            !in.Byte(minimumCodeSize) || !in.SkipSubBlocks()) {
            break;  // the file ends inside the image: it is not counted
        }
        if (facts.frames > 0 && restoredBeforeLast) {
            facts.transparent = true;
        }
        if (facts.frames == 0) {
            const std::int32_t left = Little16(descriptor);
            const std::int32_t top = Little16(descriptor + 2);
            const std::int32_t width = Little16(descriptor + 4);
            const std::int32_t height = Little16(descriptor + 6);
            if (left > 0 || top > 0 || left + width < facts.width || top + height < facts.height) {
                facts.transparent = true;
            }
        }
        const std::int32_t shown = control ? delayMs : 0;
        if (control && transparentIndex) {
            facts.transparent = true;
        }
        restoredBeforeLast = control && ChangesComposite(disposal);
        facts.durationMs += PlayedDelay(shown);
        ++facts.frames;
        control = false;
    }
    return facts.frames > 0 ? ProbeResult::Ok : ProbeResult::NoFrame;
}

}  // namespace vesk::gif

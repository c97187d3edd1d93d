// C++ owners for the handles of vorlin.h: a View or a Decoder closes its handle when it goes,
// and can be moved but not copied. Every call returns the library's status (VORLIN_OK, ...);
// Status::Text gives its sentence. Header only: it adds nothing to the library's ABI.
#ifndef VORLIN_HPP
#define VORLIN_HPP

#include <cstddef>
#include <cstdint>
#include <utility>

#include "vorlin.h"

namespace vorlin {

struct Status {
    std::int32_t code = VORLIN_OK;
    bool Ok() const { return code == VORLIN_OK; }
    explicit operator bool() const { return Ok(); }
    const char* Text() const { return vorlin_status_text(code); }
};

// The probe's values of a file (UTF-8 path) or of bytes in memory.
inline Status Probe(const char* path, VorlinInfo& info) {
    info = VorlinInfo{};
    info.struct_size = sizeof info;
    return Status{vorlin_probe_file(path, &info)};
}
inline Status Probe(const void* data, std::size_t size, VorlinInfo& info) {
    info = VorlinInfo{};
    info.struct_size = sizeof info;
    return Status{vorlin_probe_memory(data, size, &info)};
}

// A config with its struct_size set and everything else zero.
inline VorlinViewConfig ViewConfig() {
    VorlinViewConfig config{};
    config.struct_size = sizeof config;
    return config;
}
inline VorlinDecoderConfig DecoderConfig() {
    VorlinDecoderConfig config{};
    config.struct_size = sizeof config;
    return config;
}

class View {
  public:
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    View(View&& other) noexcept : view_(std::exchange(other.view_, nullptr)) {}
    View& operator=(View&& other) noexcept {
        if (this != &other) {
            Close();
            view_ = std::exchange(other.view_, nullptr);
        }
        return *this;
    }
    ~View() { Close(); }

    // Closes the view held, then opens one on config.
    Status Open(const VorlinViewConfig& config) {
        Close();
        return Status{vorlin_view_open(&config, &view_)};
    }
    Status Close() {
        VorlinView* const view = std::exchange(view_, nullptr);
        return Status{view != nullptr ? vorlin_view_close(view) : VORLIN_OK};
    }
    bool IsOpen() const { return view_ != nullptr; }
    VorlinView* Handle() const { return view_; }

    Status Pause() { return Status{vorlin_view_pause(view_)}; }
    Status Resume() { return Status{vorlin_view_resume(view_)}; }
    Status Seek(std::int32_t index) { return Status{vorlin_view_seek(view_, index)}; }
    Status Redraw() {
        return Status{view_ != nullptr ? vorlin_view_redraw(view_) : VORLIN_ERROR_ARGUMENT};
    }
    Status SetArea(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
        return Status{vorlin_view_set_area(view_, left, top, width, height)};
    }
    Status State(VorlinViewState& state) const {
        state = VorlinViewState{};
        state.struct_size = sizeof state;
        return Status{vorlin_view_state(view_, &state)};
    }

  private:
    VorlinView* view_ = nullptr;
};

class Decoder {
  public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    Decoder(Decoder&& other) noexcept : decoder_(std::exchange(other.decoder_, nullptr)) {}
    Decoder& operator=(Decoder&& other) noexcept {
        if (this != &other) {
            Close();
            decoder_ = std::exchange(other.decoder_, nullptr);
        }
        return *this;
    }
    ~Decoder() { Close(); }

    Status Open(const VorlinDecoderConfig& config) {
        Close();
        return Status{vorlin_decoder_open(&config, &decoder_)};
    }
    void Close() {
        if (decoder_ != nullptr) {
            vorlin_decoder_close(std::exchange(decoder_, nullptr));
        }
    }
    bool IsOpen() const { return decoder_ != nullptr; }
    VorlinDecoder* Handle() const { return decoder_; }

    Status Info(VorlinInfo& info) const {
        info = VorlinInfo{};
        info.struct_size = sizeof info;
        return Status{vorlin_decoder_info(decoder_, &info)};
    }
    // VORLIN_OK with a picture in pixels, VORLIN_END after the last frame of the play.
    Status Next(void* pixels, std::int32_t stride, VorlinFrame& frame) {
        frame = VorlinFrame{};
        frame.struct_size = sizeof frame;
        return Status{vorlin_decoder_next(decoder_, pixels, stride, &frame)};
    }
    Status Rewind() { return Status{vorlin_decoder_rewind(decoder_)}; }

  private:
    VorlinDecoder* decoder_ = nullptr;
};

}  // namespace vorlin

#endif  // VORLIN_HPP

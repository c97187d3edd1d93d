#include "vesk/Graphics/Source/Playback.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "vesk/Graphics/Source/Budget.h"

namespace vesk {

namespace {

std::atomic<int> playMode{static_cast<int>(TPlayMode::Automatic)};
std::atomic<std::uint64_t> frameBudget{0};

}  // namespace

void SetPlaySettings(const TPlaySettings& settings) {
    playMode.store(static_cast<int>(settings.Mode));
    frameBudget.store(settings.FrameBudget);
}

TPlaySettings PlaySettings() {
    TPlaySettings settings;
    settings.Mode = static_cast<TPlayMode>(playMode.load());
    settings.FrameBudget = frameBudget.load();
    return settings;
}

namespace playback {

namespace {

// Frames the streamed mode keeps ready ahead of the one showing.
constexpr std::size_t kStreamedAhead = 2;
// Images the stored modes may decode ahead on the pool.
constexpr std::size_t kStoredLookahead = 64;

std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
    const auto sum = budget::CheckedAdd(a, b);
    return sum ? *sum : UINT64_MAX;
}

std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
    const auto product = budget::CheckedMul(a, b);
    return product ? *product : UINT64_MAX;
}

// a + b, held to the 32-bit range, as the set's painter places frames.
std::int32_t Position(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// target becomes a copy of source, row by row, so that a large copy gives up once stopped.
void CopyBitmap(const TBitmap& source, TBitmap& target, const StopFlag* stop) {
    target.SetPixelFormat(TPixelFormat::Bit24);
    target.SetSizeForOverwrite(source.Width(), source.Height());
    const std::size_t bytes = 3 * static_cast<std::size_t>(source.Width());
    for (std::int32_t y = 0; y < source.Height(); ++y) {
        ThrowIfStopped(stop);
        std::memcpy(target.ScanLine(y), source.ScanLine(y), bytes);
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::uint64_t FileBytesLimit() {
    // A 32-bit process has 2 GB of address space for everything, the host's own memory too.
    return (sizeof(void*) >= 8 ? 512ull : 128ull) << 20;
}

std::uint64_t Sizes::StoredBytes(bool withScaling) const {
    // The frame being composed exists at the logical size next to the scaled ones.
    return Add(Add(working, scaledFrames), withScaling ? largestUnscaled : 0);
}

std::uint64_t Sizes::ScaledWhileDrawingBytes() const {
    return Add(Add(working, unscaledFrames), largestScaled);
}

std::uint64_t Sizes::StreamedBytes() const {
    // The frame being composed, the ones ready ahead and the one showing.
    return Add(Add(working, largestUnscaled), Times(kStreamedAhead + 1, largestScaled));
}

bool MeasureSizes(const std::uint8_t* data, std::size_t size, std::int32_t width,
                  std::int32_t height, Sizes& sizes) {
    gif::C_ImageSet screen;
    std::vector<gif::ImageShape> shapes;
    if (!gif::ScanShapes(data, size, screen, shapes) || screen.width <= 0 || screen.height <= 0) {
        return false;
    }
    sizes = Sizes{};
    sizes.width = screen.width;
    sizes.height = screen.height;
    sizes.images = shapes.size();
    const scale::FrameScaler scaler(screen.width, screen.height, width, height);
    sizes.scaling = !scaler.Identity();
    const TRect whole{0, 0, screen.width, screen.height};
    // Which images decode is known only once they have: a frame covers its own rectangle and
    // what the last kept image before it disposed of, so it is bounded by its own rectangle
    // joined with everything that any earlier image disposes of.
    TRect disposedSoFar;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        const gif::ImageShape& shape = shapes[k];
        const TRect painted = compose::ClipToScreen(shape.left, shape.top, shape.width,
                                                    shape.height, screen.width, screen.height);
        const TRect bound = k == 0 ? whole : compose::Union(painted, disposedSoFar);
        const std::uint64_t unscaled = compose::BitmapBytes(bound);
        const std::uint64_t scaled =
            scaler.ScaledBytes(bound.Right - bound.Left, bound.Bottom - bound.Top);
        sizes.unscaledFrames =
            Add(sizes.unscaledFrames, Add(unscaled, compose::kFrameOverheadBytes));
        sizes.scaledFrames = Add(sizes.scaledFrames, Add(scaled, compose::kFrameOverheadBytes));
        // The first frame is scaled straight from the composite, unless its image disposes of
        // itself (and any image may turn out to be the first); the others are composed at the
        // logical size first.
        if (k > 0) {
            sizes.largestUnscaled = std::max(sizes.largestUnscaled, unscaled);
        }
        if (shape.disposal == compose::kRestoreBackground ||
            shape.disposal == compose::kRestorePrevious) {
            sizes.largestUnscaled = std::max(sizes.largestUnscaled, compose::BitmapBytes(whole));
        }
        sizes.largestScaled = std::max(sizes.largestScaled, scaled);
        if (shape.disposal == compose::kRestoreBackground ||
            shape.disposal == compose::kRestorePrevious) {
            disposedSoFar = compose::Union(painted, disposedSoFar);
        }
        if (shape.disposal == compose::kRestorePrevious) {
            sizes.saved = std::max(sizes.saved, std::uint64_t{3} *
                                                    std::uint64_t(painted.Right - painted.Left) *
                                                    std::uint64_t(painted.Bottom - painted.Top));
        }
    }
    sizes.working = Add(compose::BitmapBytes(whole), sizes.saved);
    return true;
}

TPlayMode ChooseMode(const Sizes& sizes, const TPlaySettings& settings) {
    const std::uint64_t limit =
        settings.FrameBudget != 0 ? settings.FrameBudget : budget::kImageSetBytes;
    const auto fits = [&](TPlayMode mode) {
        switch (mode) {
            case TPlayMode::Stored:
                return sizes.StoredBytes(sizes.scaling) <= limit;
            case TPlayMode::ScaledWhileDrawing:
                return sizes.ScaledWhileDrawingBytes() <= limit;
            case TPlayMode::Streamed:
                return sizes.StreamedBytes() <= limit;
            case TPlayMode::Automatic:
                break;
        }
        return false;
    };
    if (settings.Mode != TPlayMode::Automatic) {
        return fits(settings.Mode) ? settings.Mode : TPlayMode::Automatic;
    }
    for (const TPlayMode mode :
         {TPlayMode::Stored, TPlayMode::ScaledWhileDrawing, TPlayMode::Streamed}) {
        if (fits(mode)) {
            return mode;
        }
    }
    return TPlayMode::Automatic;
}

ProgressivePainter::ProgressivePainter() = default;

ProgressivePainter::~ProgressivePainter() {
    StopComposing();
}

void ProgressivePainter::StopComposing() {
    stop_.store(true);
    {
        platform::LockGuard guard(lock_);
        changed_.NotifyAll();
    }
    if (thread_) {
        thread_->Wait();
        thread_.reset();
    }
    if (reader_) {
        reader_->EndThreads();
    }
}

bool ProgressivePainter::Open(const char* path, std::int32_t width, std::int32_t height,
                              TCanvas* canvas) {
    if (path == nullptr) {
        return false;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        return false;
    }
    // The size as the file system tells it sizes the buffer; what is read decides.
    const std::uint64_t limit = FileBytesLimit();
    std::size_t capacity = 1 << 16;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long end = std::ftell(file.get());
        if (end > 0 && static_cast<std::uint64_t>(end) <= limit) {
            capacity = static_cast<std::size_t>(end) + 1;
        }
        std::fseek(file.get(), 0, SEEK_SET);
    }
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
    std::size_t size = 0;
    for (;;) {
        size += std::fread(bytes.get() + size, 1, capacity - size, file.get());
        if (size < capacity) {
            break;  // the end of the file, or a read error: what arrived is the file
        }
        if (capacity > limit) {
            return false;  // larger than a view keeps
        }
        const std::size_t larger = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::uint64_t{capacity} * 2, limit + 1));
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
        std::memcpy(grown.get(), bytes.get(), size);
        bytes = std::move(grown);
        capacity = larger;
    }
    bytes_ = std::move(bytes);
    size_ = size;
    return OpenBytes(width, height, canvas);
}

bool ProgressivePainter::Open(const std::uint8_t* data, std::size_t size, std::int32_t width,
                              std::int32_t height, TCanvas* canvas) {
    if (size > FileBytesLimit()) {
        return false;
    }
    bytes_.reset(new std::uint8_t[size + 1]);
    if (size > 0) {
        std::memcpy(bytes_.get(), data, size);
    }
    size_ = size;
    return OpenBytes(width, height, canvas);
}

bool ProgressivePainter::OpenBytes(std::int32_t width, std::int32_t height, TCanvas* canvas) {
    Sizes sizes;
    if (!MeasureSizes(bytes_.get(), size_, width, height, sizes)) {
        return false;
    }
    mode_ = ChooseMode(sizes, PlaySettings());
    if (mode_ == TPlayMode::Automatic) {
        return false;
    }
    canvas_ = canvas;
    savedBytes_ = sizes.saved;
    scaler_ = std::make_unique<scale::FrameScaler>(sizes.width, sizes.height, width, height);
    if (mode_ != TPlayMode::Streamed) {
        frames_.resize(sizes.images);
    }
    if (!Restart()) {
        return false;
    }
    background_ =
        MakeColor(reader_->background.red, reader_->background.green, reader_->background.blue);
    // The first two frames, here: then it is known that the file plays, and playback can start.
    const auto available = [&] {
        platform::LockGuard guard(lock_);
        return mode_ == TPlayMode::Streamed ? static_cast<std::int32_t>(queue_.size()) : ready_;
    };
    while (available() < 2 && ProduceOne()) {
    }
    if (available() < 2) {
        return false;
    }
    thread_ = platform::Thread::Start(&ProgressivePainter::Produce, this);
    if (!thread_) {
        // Without a thread of its own the view plays what it has.
        EndOfFrames(produced_);
    }
    return true;
}

bool ProgressivePainter::Restart() {
    composer_.reset();
    reader_.reset();
    const std::size_t lookahead = mode_ == TPlayMode::Streamed ? 1 : kStoredLookahead;
    reader_ = std::make_unique<gif::ImageReader>(bytes_.get(), size_, &stop_, lookahead);
    if (!reader_->Begin()) {
        return false;
    }
    const TColor background =
        MakeColor(reader_->background.red, reader_->background.green, reader_->background.blue);
    // The composite keeps pixels of its own: frames are scaled, or handed on, once composed.
    composer_ = std::make_unique<compose::FrameComposer>(reader_->width, reader_->height,
                                                         background, /*owning=*/true, &stop_);
    composer_->ReserveSaved(savedBytes_);
    produced_ = 0;
    return true;
}

bool ProgressivePainter::ProduceOne() {
    ThrowIfStopped(&stop_);
    std::unique_ptr<gif::C_Image> image = reader_->Next();
    // A decode that gave up ends the images early; that is no end of the frames.
    ThrowIfStopped(&stop_);
    const bool stored = mode_ != TPlayMode::Streamed;
    if (!image || (stored && static_cast<std::size_t>(produced_) >= frames_.size())) {
        EndOfFrames(produced_);
        return false;
    }
    auto frame = std::make_unique<TAnimatedImage>();
    composer_->Add(*image, *frame);
    image.reset();
    if (produced_ == 0 && frame->Bitmap().Empty()) {
        // The first frame is the whole composite, scaled (or copied) from it directly, unless
        // the composer had to give the frame pixels of its own.
        const TBitmap& whole = composer_->WholeScreen();
        if (mode_ == TPlayMode::ScaledWhileDrawing || scaler_->Identity()) {
            CopyBitmap(whole, frame->Bitmap(), &stop_);
        } else {
            scaler_->ScaleBitmap(whole, frame->Bitmap());
        }
    } else if (mode_ != TPlayMode::ScaledWhileDrawing) {
        scaler_->ScaleFrame(*frame);
    }
    if (stored) {
        frames_[static_cast<std::size_t>(produced_)] = std::move(frame);
        platform::LockGuard guard(lock_);
        ready_ = produced_ + 1;
        changed_.NotifyAll();
    } else {
        platform::LockGuard guard(lock_);
        while (queue_.size() >= kStreamedAhead && !StopRequested(&stop_)) {
            changed_.Wait(lock_);
        }
        ThrowIfStopped(&stop_);
        queue_.push_back(Frame{std::move(frame), produced_});
        changed_.NotifyAll();
    }
    ++produced_;
    return true;
}

void ProgressivePainter::EndOfFrames(std::int32_t produced) {
    platform::LockGuard guard(lock_);
    if (!final_) {
        final_ = true;
        count_ = produced;
    }
    changed_.NotifyAll();
}

void ProgressivePainter::Produce(void* argument) {
    auto* self = static_cast<ProgressivePainter*>(argument);
    try {
        for (;;) {
            if (self->ProduceOne()) {
                continue;
            }
            // Streamed: every loop reads the file again. A loop that yields nothing (out of
            // memory where the first had enough) ends the composing.
            if (self->mode_ != TPlayMode::Streamed || self->produced_ == 0 || !self->Restart()) {
                break;
            }
        }
    } catch (const Stopped&) {
        // The view is closing, and waits for this thread: what it holds is released later.
        return;
    } catch (const std::bad_alloc&) {
        // Out of memory: the frames composed so far are what plays.
        self->EndOfFrames(self->produced_);
    }
    // What only composing needs goes now; the stored modes need the file no more.
    self->composer_.reset();
    self->reader_.reset();
    if (self->mode_ != TPlayMode::Streamed) {
        self->bytes_.reset();
    }
}

std::int32_t ProgressivePainter::WaitUntilComposed() {
    platform::LockGuard guard(lock_);
    while (!final_) {
        changed_.Wait(lock_);
    }
    return count_;
}

std::int32_t ProgressivePainter::Count() {
    platform::LockGuard guard(lock_);
    return final_ ? count_ : std::numeric_limits<std::int32_t>::max();
}

bool ProgressivePainter::WaitForFrame(std::uint32_t index) {
    platform::LockGuard guard(lock_);
    for (;;) {
        if (interrupted_) {
            return false;
        }
        if (final_ && index >= static_cast<std::uint32_t>(count_)) {
            return false;
        }
        if (mode_ == TPlayMode::Streamed) {
            // The frame showing, or else the next one ready, is the one asked for (frames come
            // in order; only a loop cut short by lack of memory could make them differ).
            if ((showing_.image && static_cast<std::uint32_t>(showing_.index) == index) ||
                !queue_.empty()) {
                return true;
            }
        } else if (index < static_cast<std::uint32_t>(ready_)) {
            return true;
        }
        changed_.Wait(lock_);
    }
}

const TAnimatedImage* ProgressivePainter::FrameAt(std::uint32_t index, bool take) {
    platform::LockGuard guard(lock_);
    if (mode_ != TPlayMode::Streamed) {
        return index < static_cast<std::uint32_t>(ready_) ? frames_[index].get() : nullptr;
    }
    const bool isShowing = showing_.image && static_cast<std::uint32_t>(showing_.index) == index;
    if (!isShowing && take && !queue_.empty()) {
        // Only this thread replaces the frame showing, so it may be used outside the lock.
        showing_ = std::move(queue_.front());
        queue_.pop_front();
        changed_.NotifyAll();
    }
    return showing_.image.get();
}

std::int32_t ProgressivePainter::Delay(std::uint32_t index) {
    const TAnimatedImage* frame = FrameAt(index, false);
    return frame != nullptr ? frame->Delay : 0;
}

std::int32_t ProgressivePainter::Disposal(std::uint32_t index) {
    const TAnimatedImage* frame = FrameAt(index, false);
    return frame != nullptr ? frame->Disposal : 0;
}

TColor ProgressivePainter::BackgroundColor() {
    return background_;
}

void ProgressivePainter::Dispose(std::uint32_t index) {
    const TAnimatedImage* frame = FrameAt(index, false);
    if (frame == nullptr || frame->Disposal != compose::kRestoreBackground) {
        return;
    }
    TRect area{frame->Left, frame->Top, frame->Left + frame->Bitmap().Width(),
               frame->Top + frame->Bitmap().Height()};
    if (mode_ == TPlayMode::ScaledWhileDrawing) {
        area = TRect{scaler_->ScaledX(frame->Left), scaler_->ScaledY(frame->Top), 0, 0};
        area.Right = area.Left + scaler_->ScaledX(frame->Bitmap().Width());
        area.Bottom = area.Top + scaler_->ScaledY(frame->Bitmap().Height());
    }
    canvas_->SetBrushColor(background_);
    canvas_->FillRect(area);
}

void ProgressivePainter::Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) {
    const TAnimatedImage* frame = FrameAt(index, true);
    if (frame == nullptr) {
        return;
    }
    if (mode_ != TPlayMode::ScaledWhileDrawing) {
        canvas_->Draw(Position(frame->Left, dx), Position(frame->Top, dy), frame->Bitmap());
        return;
    }
    if (scratchIndex_ != static_cast<std::int32_t>(index)) {
        scratchIndex_ = -1;
        try {
            scaler_->ScaleBitmap(frame->Bitmap(), scratch_);
        } catch (const std::bad_alloc&) {
            return;  // out of memory: this frame is not drawn
        }
        scratchIndex_ = static_cast<std::int32_t>(index);
    }
    canvas_->Draw(Position(scaler_->ScaledX(frame->Left), dx),
                  Position(scaler_->ScaledY(frame->Top), dy), scratch_);
}

void ProgressivePainter::Shown(std::uint32_t index) {
    if (mode_ != TPlayMode::ScaledWhileDrawing) {
        return;
    }
    // The next frame is scaled while this one shows.
    std::uint32_t next = index + 1;
    {
        platform::LockGuard guard(lock_);
        if (next >= static_cast<std::uint32_t>(ready_)) {
            if (!final_ || next < static_cast<std::uint32_t>(count_) || count_ == 0) {
                return;  // not composed yet: it is scaled when it is drawn
            }
            next = 0;
        }
    }
    if (static_cast<std::int32_t>(next) == scratchIndex_) {
        return;
    }
    try {
        scratchIndex_ = -1;
        scaler_->ScaleBitmap(frames_[next]->Bitmap(), scratch_);
        scratchIndex_ = static_cast<std::int32_t>(next);
    } catch (const std::bad_alloc&) {
        // Drawn without it: Draw tries again.
    }
}

void ProgressivePainter::Interrupt() {
    platform::LockGuard guard(lock_);
    interrupted_ = true;
    changed_.NotifyAll();
}

void ProgressivePainter::Resume() {
    platform::LockGuard guard(lock_);
    interrupted_ = false;
}

}  // namespace playback
}  // namespace vesk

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
    // The first two frames are kept scaled, besides the scratch frame.
    return Add(Add(working, unscaledFrames), Times(3, largestScaled));
}

std::uint64_t Sizes::StreamedBytes() const {
    // The frame being composed, the ones ready ahead, the one showing and the one before it,
    // whose memory the next scaled frame takes.
    return Add(Add(working, largestUnscaled), Times(kStreamedAhead + 2, largestScaled));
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
            sizes.saved = std::max(sizes.saved, compose::SavedBytes(painted));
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

// The file's bytes in one block of the file's size, read only as far as reading needs them:
// the first frames need the start of a file, the choice of mode all of it.
class ProgressivePainter::FileBytes final : public gif::ByteSource {
  public:
    explicit FileBytes(const StopFlag* stop) : stop_(stop) {}
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // A copy of size bytes at data; false when that is more than a view keeps.
    bool Copy(const std::uint8_t* data, std::size_t size) {
        if (size > FileBytesLimit()) {
            return false;
        }
        bytes_.reset(new std::uint8_t[size + 1]);
        if (size > 0) {
            std::memcpy(bytes_.get(), data, size);
        }
        capacity_ = available_ = size;
        return true;
    }

    // The file at path, of which nothing is read yet when the file system tells its size (then
    // the block has that size), else all of it; false when it cannot be opened or is more than a
    // view keeps.
    bool Open(const char* path) {
        file_.reset(std::fopen(path, "rb"));
        if (!file_) {
            return false;
        }
        const std::uint64_t limit = FileBytesLimit();
        if (std::fseek(file_.get(), 0, SEEK_END) == 0) {
            const long end = std::ftell(file_.get());
            if (end >= 0 && std::fseek(file_.get(), 0, SEEK_SET) == 0) {
                if (static_cast<std::uint64_t>(end) > limit) {
                    return false;
                }
                capacity_ = static_cast<std::size_t>(end);
                bytes_.reset(new std::uint8_t[capacity_ + 1]);
                return true;
            }
        }
        // No size to be had (a pipe, say): read it all now, in ever larger blocks.
        std::fseek(file_.get(), 0, SEEK_SET);
        std::size_t capacity = 1 << 16;
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
        std::size_t size = 0;
        for (;;) {
            size += std::fread(bytes.get() + size, 1, capacity - size, file_.get());
            if (size < capacity) {
                break;  // the end of the file, or a read error: what arrived is the file
            }
            if (capacity > limit) {
                return false;
            }
            const std::size_t larger = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::uint64_t{capacity} * 2, limit + 1));
            std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
            std::memcpy(grown.get(), bytes.get(), size);
            bytes = std::move(grown);
            capacity = larger;
        }
        bytes_ = std::move(bytes);
        capacity_ = available_ = size;
        file_.reset();
        return true;
    }

    std::size_t Fill(std::size_t wanted) override {
        // In steps of a few MiB, so that a stop request is seen on the way.
        constexpr std::size_t kStep = 4u << 20;
        while (file_ && available_ < std::min(wanted, capacity_) && !StopRequested(stop_)) {
            const std::size_t step = std::min(capacity_ - available_, kStep);
            const std::size_t got = std::fread(bytes_.get() + available_, 1, step, file_.get());
            available_ += got;
            if (got < step) {
                // The file ended early (it changed since its size was asked): what arrived is
                // all of it.
                capacity_ = available_;
            }
        }
        if (available_ == capacity_) {
            file_.reset();
        }
        return available_;
    }

    const std::uint8_t* Data() const { return bytes_.get(); }
    std::size_t Available() const { return available_; }
    bool Complete() const { return available_ == capacity_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const StopFlag* const stop_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t available_ = 0;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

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
    file_ = std::make_unique<FileBytes>(&stop_);
    return file_->Open(path) && OpenBytes(width, height, canvas);
}

bool ProgressivePainter::Open(const std::uint8_t* data, std::size_t size, std::int32_t width,
                              std::int32_t height, TCanvas* canvas) {
    file_ = std::make_unique<FileBytes>(&stop_);
    return file_->Copy(data, size) && OpenBytes(width, height, canvas);
}

bool ProgressivePainter::OpenBytes(std::int32_t width, std::int32_t height, TCanvas* canvas) {
    canvas_ = canvas;
    width_ = width;
    height_ = height;
    settings_ = PlaySettings();
    // The logical screen, from the header.
    if (file_->Fill(10) < 10) {
        return false;
    }
    const std::uint8_t* header = file_->Data();
    if (header[0] != 'G' || header[1] != 'I' || header[2] != 'F') {
        return false;
    }
    const std::int32_t screenWidth = header[6] | (header[7] << 8);
    const std::int32_t screenHeight = header[8] | (header[9] << 8);
    if (screenWidth == 0 || screenHeight == 0) {
        return false;
    }
    scaler_ = std::make_unique<scale::FrameScaler>(screenWidth, screenHeight, width, height);
    // Whether the streamed mode fits even if every frame covered the screen and restored what
    // was under it: then some mode does, and which one can wait until the file has been read.
    Sizes bound;
    bound.working = Times(2, compose::BitmapBytes(TRect{0, 0, screenWidth, screenHeight}));
    bound.largestUnscaled = compose::BitmapBytes(TRect{0, 0, screenWidth, screenHeight});
    bound.largestScaled = scaler_->ScaledBytes(screenWidth, screenHeight);
    const std::uint64_t limit =
        settings_.FrameBudget != 0 ? settings_.FrameBudget : budget::kImageSetBytes;
    const bool later = settings_.Mode == TPlayMode::Automatic && bound.StreamedBytes() <= limit;
    if (!later && !Choose()) {
        return false;
    }
    if (!Restart()) {
        return false;
    }
    background_ =
        MakeColor(reader_->background.red, reader_->background.green, reader_->background.blue);
    // The first two frames, here: then it is known that the file plays, and playback can start.
    const auto available = [&] {
        platform::LockGuard guard(lock_);
        return frames_.size();
    };
    while (available() < 2 && ProduceOne()) {
    }
    if (available() < 2) {
        return false;
    }
    thread_ = platform::Thread::Start(&ProgressivePainter::Produce, this);
    if (!thread_ && producing_ == TPlayMode::Streamed) {
        // The streamed mode composes every later frame on that thread, and lets the first two
        // go once shown: without it the view would stop at its second frame.
        return false;
    }
    if (!thread_) {
        // Without a thread of its own the view plays what it has.
        platform::LockGuard guard(lock_);
        refused_ = mode_ == TPlayMode::Automatic;
        if (!final_) {
            final_ = true;
            count_ = static_cast<std::int32_t>(frames_.size());
        }
        changed_.NotifyAll();
    }
    return true;
}

bool ProgressivePainter::Choose() {
    file_->Fill(SIZE_MAX);
    ThrowIfStopped(&stop_);
    Sizes sizes;
    if (!MeasureSizes(file_->Data(), file_->Available(), width_, height_, sizes)) {
        return false;
    }
    const TPlayMode mode = ChooseMode(sizes, settings_);
    if (mode == TPlayMode::Automatic) {
        return false;
    }
    savedBytes_ = sizes.saved;
    producing_ = mode;
    if (reader_) {
        reader_->SetLookahead(mode == TPlayMode::Streamed ? 1 : kStoredLookahead);
    }
    platform::LockGuard guard(lock_);
    mode_ = mode;
    changed_.NotifyAll();
    return true;
}

bool ProgressivePainter::Restart() {
    composer_.reset();
    reader_.reset();
    reader_ = std::make_unique<gif::ImageReader>(file_->Data(), file_->Available(), file_.get(),
                                                 &stop_, kStoredLookahead);
    if (producing_ == TPlayMode::Streamed) {
        reader_->SetLookahead(1);
    }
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
    if (!image) {
        EndOfFrames(produced_);
        return false;
    }
    // The first two frames of the first loop are kept, scaled, in every mode (they are made
    // before the mode may be known); the others as the mode keeps them.
    const bool early = firstPass_ && produced_ < 2;
    const bool scaled = early || producing_ != TPlayMode::ScaledWhileDrawing;
    const bool queued = !early && producing_ == TPlayMode::Streamed;
    // Streamed: the next frame is made once there is room for it, in the memory of a frame
    // drawn already when there is one, so that a loop does not allocate (and the system clear)
    // a scaled frame's worth of memory for every frame.
    std::unique_ptr<TBitmap> scratch;
    if (queued) {
        platform::LockGuard guard(lock_);
        while (queue_.size() >= kStreamedAhead && !StopRequested(&stop_)) {
            changed_.Wait(lock_);
        }
        ThrowIfStopped(&stop_);
        scratch = std::move(spare_);
    }
    if (!scratch) {
        scratch = std::make_unique<TBitmap>();
    }
    auto frame = std::make_unique<TAnimatedImage>();
    if (scaler_->Identity() && produced_ > 0) {
        // Unscaled, the frame is composed in that memory itself.
        frame->Bitmap().ExchangePixels(*scratch);
    }
    composer_->Add(*image, *frame);
    image.reset();
    if (produced_ == 0 && frame->Bitmap().Empty()) {
        // The first frame is the whole composite, scaled (or copied) from it directly, unless
        // the composer had to give the frame pixels of its own.
        const TBitmap& whole = composer_->WholeScreen();
        if (!scaled || scaler_->Identity()) {
            CopyBitmap(whole, frame->Bitmap(), &stop_);
        } else {
            scaler_->ScaleBitmap(whole, *scratch);
            frame->Bitmap().ExchangePixels(*scratch);
        }
    } else if (scaled) {
        scaler_->ScaleFrame(*frame, *scratch);
    }
    scratch.reset();
    platform::LockGuard guard(lock_);
    if (queued) {
        queue_.push_back(Frame{std::move(frame), produced_, true});
    } else {
        frames_.push_back(Frame{std::move(frame), produced_, scaled});
    }
    changed_.NotifyAll();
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
        if (self->producing_ == TPlayMode::Automatic && !self->Choose()) {
            // No mode fits after all (the first two frames said otherwise): those play.
            platform::LockGuard guard(self->lock_);
            self->refused_ = true;
            if (!self->final_) {
                self->final_ = true;
                self->count_ = static_cast<std::int32_t>(self->frames_.size());
            }
            self->changed_.NotifyAll();
            return;
        }
        for (;;) {
            if (self->ProduceOne()) {
                continue;
            }
            // Streamed: every loop reads the file again. A loop that yields nothing (out of
            // memory where the first had enough) ends the composing.
            if (self->producing_ != TPlayMode::Streamed || self->produced_ == 0) {
                break;
            }
            self->firstPass_ = false;
            if (!self->Restart()) {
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
    if (self->producing_ != TPlayMode::Streamed) {
        self->file_.reset();
    }
}

TPlayMode ProgressivePainter::Mode() {
    platform::LockGuard guard(lock_);
    // Until the composing thread has chosen, or ended without choosing (out of memory).
    while (mode_ == TPlayMode::Automatic && !refused_ && !final_ && !StopRequested(&stop_) &&
           thread_) {
        changed_.Wait(lock_);
    }
    return mode_;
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

bool ProgressivePainter::FromQueue(std::uint32_t index) const {
    return mode_ == TPlayMode::Streamed && !(firstLoop_ && index < frames_.size());
}

bool ProgressivePainter::WaitForFrame(std::uint32_t index) {
    platform::LockGuard guard(lock_);
    // Asked for an earlier frame than last time: the frames have started over.
    if (index < lastAsked_) {
        firstLoop_ = false;
    }
    lastAsked_ = index;
    for (;;) {
        if (interrupted_) {
            return false;
        }
        if (final_ && index >= static_cast<std::uint32_t>(count_)) {
            return false;
        }
        if (FromQueue(index)) {
            // The frame showing, or else the next one ready, is the one asked for (frames come
            // in order; only a loop cut short by lack of memory could make them differ).
            if ((showing_.image && static_cast<std::uint32_t>(showing_.index) == index) ||
                !queue_.empty()) {
                return true;
            }
        } else if (index < frames_.size()) {
            return true;
        }
        changed_.Wait(lock_);
    }
}

ProgressivePainter::Drawn ProgressivePainter::FrameAt(std::uint32_t index, bool take) {
    platform::LockGuard guard(lock_);
    if (FromQueue(index)) {
        const bool isShowing =
            showing_.image && static_cast<std::uint32_t>(showing_.index) == index;
        if (!isShowing && take && !queue_.empty()) {
            // Only this thread replaces the frame showing, so it may be used outside the lock.
            // Its pixels go to the next frame to be scaled.
            if (showing_.image && !spare_) {
                try {
                    spare_ = std::make_unique<TBitmap>();
                    spare_->ExchangePixels(showing_.image->Bitmap());
                } catch (const std::bad_alloc&) {
                    // Out of memory: the next frame to be scaled gets memory of its own.
                }
            }
            showing_ = std::move(queue_.front());
            queue_.pop_front();
            changed_.NotifyAll();
            // The first loop's own frames are done with.
            for (Frame& frame : frames_) {
                frame.image.reset();
            }
        }
        return Drawn{showing_.image.get(), true};
    }
    if (index >= frames_.size()) {
        return Drawn{};
    }
    if (take && mode_ == TPlayMode::Streamed) {
        for (std::uint32_t k = 0; k < index; ++k) {
            frames_[k].image.reset();
        }
    }
    // The frame object stays where it is even when frames_ grows.
    return Drawn{frames_[index].image.get(), frames_[index].scaled};
}

std::int32_t ProgressivePainter::Delay(std::uint32_t index) {
    const Drawn drawn = FrameAt(index, false);
    return drawn.image != nullptr ? drawn.image->Delay : 0;
}

std::int32_t ProgressivePainter::Disposal(std::uint32_t index) {
    const Drawn drawn = FrameAt(index, false);
    return drawn.image != nullptr ? drawn.image->Disposal : 0;
}

TColor ProgressivePainter::BackgroundColor() {
    return background_;
}

void ProgressivePainter::Dispose(std::uint32_t index) {
    const Drawn drawn = FrameAt(index, false);
    const TAnimatedImage* frame = drawn.image;
    if (frame == nullptr || frame->Disposal != compose::kRestoreBackground) {
        return;
    }
    TRect area{frame->Left, frame->Top, frame->Left + frame->Bitmap().Width(),
               frame->Top + frame->Bitmap().Height()};
    if (!drawn.scaled) {
        area = TRect{scaler_->ScaledX(frame->Left), scaler_->ScaledY(frame->Top), 0, 0};
        area.Right = area.Left + scaler_->ScaledX(frame->Bitmap().Width());
        area.Bottom = area.Top + scaler_->ScaledY(frame->Bitmap().Height());
    }
    canvas_->SetBrushColor(background_);
    canvas_->FillRect(area);
}

void ProgressivePainter::Draw(std::uint32_t index, std::int32_t dx, std::int32_t dy) {
    const Drawn drawn = FrameAt(index, true);
    const TAnimatedImage* frame = drawn.image;
    if (frame == nullptr) {
        return;
    }
    if (drawn.scaled) {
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
    // In the scaled-while-drawing mode the next frame is scaled while this one shows.
    std::uint32_t next = index + 1;
    const TAnimatedImage* frame = nullptr;
    {
        platform::LockGuard guard(lock_);
        if (mode_ != TPlayMode::ScaledWhileDrawing) {
            return;
        }
        if (next >= frames_.size()) {
            if (!final_ || next < static_cast<std::uint32_t>(count_) || count_ == 0) {
                return;  // not composed yet: it is scaled when it is drawn
            }
            next = 0;
        }
        if (frames_[next].scaled) {
            return;
        }
        frame = frames_[next].image.get();
    }
    if (frame == nullptr || static_cast<std::int32_t>(next) == scratchIndex_) {
        return;
    }
    try {
        scratchIndex_ = -1;
        scaler_->ScaleBitmap(frame->Bitmap(), scratch_);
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

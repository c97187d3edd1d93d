// Scale: resizes every frame and position of an animated image set by one horizontal and one
// vertical factor.
//
// The arithmetic is fixed exactly: each factor is the quotient formed in extended precision and
// stored as a double; each scaled value is the product of an integer and that double, formed in
// extended precision and truncated toward zero. Which pixel sizes a set ends up with (100 wide
// scaled to 70 gives 69) depends on both roundings.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Budget.h"
#include "vesk/Graphics/Source/Scale.h"
#include "vesk/Graphics/Source/WorkPool.h"

namespace vesk {

// The scaled values are defined for a 64-bit significand; on a processor whose long double is
// something else the build fails here instead of giving other sizes.
static_assert(std::numeric_limits<long double>::digits == 64,
              "Scale needs long double with a 64-bit significand (x87 extended precision)");

namespace {

#if defined(__i386__) || defined(__x86_64__)
// Holds the x87 unit at 64-bit precision and rounding to nearest for its own lifetime. A host's
// thread may run with the precision lowered to 53 bits (32-bit Windows programs often do), which
// would round every long double result to double first and change the scaled sizes.
class ExtendedPrecision {
  public:
    ExtendedPrecision() {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved_) : : "memory");
        // Precision control (bits 8-9) = 11: 64 bits; rounding control (bits 10-11) = 00: nearest.
        const std::uint16_t wanted = static_cast<std::uint16_t>((saved_ & ~0x0F00u) | 0x0300u);
        __asm__ __volatile__("fldcw %0" : : "m"(wanted) : "memory");
    }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;
    ~ExtendedPrecision() { __asm__ __volatile__("fldcw %0" : : "m"(saved_) : "memory"); }

  private:
    std::uint16_t saved_ = 0;
};
#else
#error "Scale needs a way to hold the floating-point unit at extended precision on this processor"
#endif

// numerator / denominator in extended precision, stored as a double. The volatile operands keep
// the division after the precision is set; the volatile result forces the rounding to double
// even where the compiler would keep the quotient in an x87 register.
double Factor(std::int32_t numerator, std::int32_t denominator) {
    volatile long double dividend = numerator;
    volatile long double divisor = denominator;
    volatile double factor = static_cast<double>(dividend / divisor);
    return factor;
}

// value * factor in extended precision, truncated toward zero. |value| < 2^31 and |factor| <=
// 2^31, so the product fits in 64 bits; results beyond 32 bits are clamped (they only arise with
// sizes no budget admits). The volatile product is stored before the caller's precision guard
// ends: the guard's instructions order memory accesses only, and the multiplication might
// otherwise be left until the thread's own precision is back (53 bits on a new thread under
// 32-bit Windows, which gives 1920 for 11390 scaled to 1920, where 64 bits give 1919).
std::int32_t Scaled(std::int32_t value, double factor) {
    const volatile double stored = factor;
    const volatile long double product =
        static_cast<long double>(value) * static_cast<long double>(stored);
    const auto truncated = static_cast<std::int64_t>(product);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(truncated, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// Throws std::bad_alloc, before anything is changed, when the scaled frames and the temporary
// bitmap (as large as the largest scaled frame) would pass the image-set budget. Returns the
// bytes of the scaled frames, and the largest one's in largest.
std::uint64_t CheckBudget(const TAnimatedImageSet& set, double horizontal, double vertical,
                          std::uint64_t& largest) {
    std::uint64_t total = 0;
    largest = 0;
    for (std::int32_t i = 0; i < set.Count(); ++i) {
        const TBitmap& bitmap = set.Image(static_cast<std::uint32_t>(i)).Bitmap();
        const std::uint64_t bytes = budget::BitmapBytes(Scaled(bitmap.Width(), horizontal),
                                                        Scaled(bitmap.Height(), vertical));
        largest = std::max(largest, bytes);
        const auto sum = budget::CheckedAdd(total, bytes);
        if (!sum || *sum > budget::kImageSetBytes) {
            throw std::bad_alloc();
        }
        total = *sum;
    }
    const auto withTemporary = budget::CheckedAdd(total, largest);
    if (!withTemporary || *withTemporary > budget::kImageSetBytes) {
        throw std::bad_alloc();
    }
    return total;
}

// Below this many bytes of scaled frames in all, a handover to other threads costs more than it
// saves.
constexpr std::uint64_t kPoolBytes = 1u << 20;

// target becomes source stretched to width x height.
void Stretch(const TBitmap& source, TBitmap& target, std::int32_t width, std::int32_t height) {
    target.SetPixelFormat(TPixelFormat::Bit24);
    // Stretching a bitmap with pixels writes every pixel.
    if (source.Empty()) {
        target.SetSize(width, height);
    } else {
        target.SetSizeForOverwrite(width, height);
    }
    target.Canvas().StretchDraw(TRect{0, 0, width, height}, source);
}

// One frame scaled on the pool: the frames are independent of each other.
struct ScaleJob {
    TBitmap* bitmap = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool failed = false;

    static void Run(void* argument) {
        auto* job = static_cast<ScaleJob*>(argument);
        try {
            TBitmap scaled;
            Stretch(*job->bitmap, scaled, job->width, job->height);
            job->bitmap->ExchangePixels(scaled);
        } catch (const std::bad_alloc&) {
            job->failed = true;
        }
    }
};

}  // namespace

void Scale(TAnimatedImageSet& set, std::int32_t width, std::int32_t height) {
    // No factor exists for a set without a logical size; such a set stays as it is.
    if (set.Width <= 0 || set.Height <= 0) {
        return;
    }
    // No bitmap can have a negative size: a negative target size counts as 0, as it does for a
    // bitmap, so every frame becomes empty at position 0 in that direction.
    width = std::max(width, 0);
    height = std::max(height, 0);

    const ExtendedPrecision precision;
    const double horizontal = Factor(width, set.Width);
    const double vertical = Factor(height, set.Height);
    std::uint64_t largest = 0;
    const std::uint64_t total = CheckBudget(set, horizontal, vertical, largest);

    // With room in the budget for a temporary bitmap per thread, the frames are scaled side by
    // side; otherwise one after another, so that no more than one frame's old and new pixels
    // exist at a time. Sizes and positions are worked out here, on this thread, at its
    // precision.
    // Declared before the pool, so that the pool has finished every job before they go.
    std::vector<ScaleJob> jobs(static_cast<std::size_t>(set.Count()));
    std::unique_ptr<WorkPool> pool;
    if (set.Count() > 1 && total >= kPoolBytes) {
        const std::uint64_t threads = PoolThreads();
        const auto temporaries = budget::CheckedMul(threads, largest);
        const auto peak = temporaries ? budget::CheckedAdd(total, *temporaries) : std::nullopt;
        if (threads > 1 && peak && *peak <= budget::kImageSetBytes) {
            pool = MakeWorkPool();
        }
    }
    for (std::int32_t i = 0; i < set.Count(); ++i) {
        TAnimatedImage& frame = set.Image(static_cast<std::uint32_t>(i));
        ScaleJob& job = jobs[static_cast<std::size_t>(i)];
        job.bitmap = &frame.Bitmap();
        job.width = Scaled(job.bitmap->Width(), horizontal);
        job.height = Scaled(job.bitmap->Height(), vertical);
        if (pool) {
            pool->Submit(&ScaleJob::Run, &job);
        } else {
            ScaleJob::Run(&job);
            if (job.failed) {
                throw std::bad_alloc();
            }
        }
        frame.Left = Scaled(frame.Left, horizontal);
        frame.Top = Scaled(frame.Top, vertical);
    }
    if (pool) {
        pool->Drain();
        for (const ScaleJob& job : jobs) {
            if (job.failed) {
                throw std::bad_alloc();
            }
        }
    }
    // The sizes passed in, not scaled values: only now, once every frame has been scaled.
    set.Width = width;
    set.Height = height;
}

namespace scale {

FrameScaler::FrameScaler(std::int32_t fromWidth, std::int32_t fromHeight, std::int32_t toWidth,
                         std::int32_t toHeight) {
    toWidth = std::max(toWidth, 0);
    toHeight = std::max(toHeight, 0);
    const ExtendedPrecision precision;
    horizontal_ = Factor(toWidth, fromWidth);
    vertical_ = Factor(toHeight, fromHeight);
    identity_ = fromWidth == toWidth && fromHeight == toHeight;
}

std::int32_t FrameScaler::ScaledX(std::int32_t value) const {
    const ExtendedPrecision precision;
    return Scaled(value, horizontal_);
}

std::int32_t FrameScaler::ScaledY(std::int32_t value) const {
    const ExtendedPrecision precision;
    return Scaled(value, vertical_);
}

std::uint64_t FrameScaler::ScaledBytes(std::int32_t width, std::int32_t height) const {
    return budget::BitmapBytes(ScaledX(width), ScaledY(height));
}

void FrameScaler::ScaleBitmap(const TBitmap& source, TBitmap& target) const {
    Stretch(source, target, ScaledX(source.Width()), ScaledY(source.Height()));
}

void FrameScaler::ScaleFrame(TAnimatedImage& frame, TBitmap& scratch) const {
    if (!identity_) {
        ScaleBitmap(frame.Bitmap(), scratch);
        frame.Bitmap().ExchangePixels(scratch);
    }
    frame.Left = ScaledX(frame.Left);
    frame.Top = ScaledY(frame.Top);
}

}  // namespace scale
}  // namespace vesk

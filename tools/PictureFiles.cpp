/*
 * Turns 24-bit bitmaps into PNG or netpbm files through a bounded pipeline. Write claims a place
 * in flight, copies the pixels and queues the copy; a Work thread encodes it, or the caller does
 * when there are no threads. Whichever thread finishes an encoding then runs WriteReady, which
 * puts files on disk strictly by index and hands the buffers back. One mutex guards the shared
 * state, and one condition variable serves Write, Work and Finish alike. The first failure sticks:
 * later pictures still pass through the stages, without being written, so that the counts return
 * to zero.
 */
#include "PictureFiles.h"

#include <png.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace vorlin::tools {
namespace {

// libpng reports errors, out of memory here included, through a longjmp back into EncodePng,
// which frees what libpng holds; no C++ exception crosses libpng's frames.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// A vector has nothing to flush, but a null callback would make libpng use its stdio flush, which
// takes the I/O pointer for a FILE*.
void FlushNothing(png_structp) {}

// Encodes width x height RGB pixels, the rows given, as a PNG at a zlib level. Rows are
// filtered as their difference from the left neighbour ("sub"), or not at all at level 0: on
// photographs, drawings and sprites alike that one cheap filter gave smaller files than libpng's
// choice among all five per row, at levels 1, 6 and 9, and in less time at 1 and 6. Only plain
// values live in this function's frame, which libpng's longjmp returns to.
bool EncodePngRows(png_bytepp rows, std::int32_t width, std::int32_t height, int level,
                   std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Returns zero on the first pass and nonzero when a later libpng error jumps back. It stands
    // after both structs exist, so one branch frees both; neither pointer changes between here and
    // the final destroy, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, &AppendBytes, &FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    png_set_rows(png, info, rows);
    // Writes header, rows and trailer in one call, so everything above must be set first. The
    // identity transform leaves the bytes as they are: rows must already be packed red, green,
    // blue.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The row table lives here, outside the frame that longjmp returns to, so it is destroyed normally
// after a failure too. At width 640 a row takes 1920 bytes and row 2 starts at byte 3840.
bool EncodePng(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height,
               int level, std::vector<std::uint8_t>& out) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = const_cast<png_bytep>(rgb.data() + y * rowBytes);
    }
    return EncodePngRows(rows.data(), width, height, level, out);
}

// Both formats are a text header followed by the packed rows unchanged: a 2 x 1 PPM is 11 header
// bytes and 6 of pixels. Even with two 11-character numbers the PAM header is 79 characters, so it
// fits the array and length is the true size.
void EncodeNetpbm(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height,
                  PictureFormat format, std::vector<std::uint8_t>& out) {
    char header[128];
    const int length =
        format == PictureFormat::Pam
            ? std::snprintf(header, sizeof header,
                            "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
                            width, height)
            : std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    out.assign(header, header + length);
    out.insert(out.end(), rgb.begin(), rgb.end());
}

}  // namespace

// The match is case-sensitive, and format keeps its old value when the name is unknown.
bool ParsePictureFormat(const std::string& name, PictureFormat& format) {
    if (name == "png") {
        format = PictureFormat::Png;
    } else if (name == "pam") {
        format = PictureFormat::Pam;
    } else if (name == "ppm") {
        format = PictureFormat::Ppm;
    } else {
        return false;
    }
    return true;
}

const char* Extension(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png:
            return "png";
        case PictureFormat::Pam:
            return "pam";
        case PictureFormat::Ppm:
            return "ppm";
    }
    return "png";
}

int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can be smaller than the machine, for instance under taskset. If the call
    // fails, the hardware count is used instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    // The standard allows hardware_concurrency to return 0 when the count is unknown.
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

PictureWriter::PictureWriter(std::string directory, const PictureSettings& settings)
    : directory_(std::move(directory)),
      settings_(settings),
      buffers_(2 * static_cast<std::size_t>(std::max(settings.threads, 1))) {
    if (settings_.threads > 1) {
        try {
            for (int k = 0; k < settings_.threads; ++k) {
                // Earlier threads may already be running while this vector grows; Work and what it
                // calls do not touch threads_.
                threads_.emplace_back(&PictureWriter::Work, this);
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those that started do the work; with none, the
            // caller's thread encodes.
        }
    }
}

// Finish comes first, so the queue is empty by the time closing_ is set. Setting it under the
// mutex keeps a worker from missing it between testing its condition and going to sleep.
PictureWriter::~PictureWriter() {
    Finish();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

// Four digits are a minimum: 7 gives /0007.png and 12345 gives /12345.png. It reads const members
// only, so it needs no lock.
std::string PictureWriter::PathOf(std::int32_t index) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%04d.%s", index, Extension(settings_.format));
    return directory_ + name;
}

bool PictureWriter::Write(std::int32_t index, const vesk::TBitmap& source) {
    // The copy's bytes and about as many for the encoded file.
    const std::uint64_t bytes = 2 * 3 * static_cast<std::uint64_t>(source.Width()) *
                                static_cast<std::uint64_t>(source.Height());
    std::unique_ptr<Picture> picture;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Pictures wait for a buffer, and while others are in flight for their bytes to fit
        // the limit: a few huge pictures are encoded fewer at a time.
        changed_.wait(lock, [&] {
            // An empty pipeline admits a picture of any size, which would otherwise wait for ever.
            // At 3840 x 2160 a picture counts 49,766,400 bytes, so 10 fit the limit even where 8
            // threads allow 16 buffers.
            return failed_ || (inFlight_ < buffers_ &&
                               (inFlight_ == 0 || inFlightBytes_ + bytes <= kInFlightBytes));
        });
        if (failed_) {
            return false;
        }
        // The first index sets the start, and from there WriteReady steps by one. Indices must
        // therefore be non-negative and follow without gaps or repeats: a skipped one would hold
        // back all after it.
        if (nextToWrite_ < 0) {
            nextToWrite_ = index;
        }
        // A recycled picture keeps its vectors' capacity, which spares allocations when sizes
        // repeat.
        if (!free_.empty()) {
            picture = std::move(free_.back());
            free_.pop_back();
        }
        // The place is reserved before the lock is dropped for the copy. It is given back by the
        // handler below if the copy throws, or by WriteReady.
        ++inFlight_;
        inFlightBytes_ += bytes;
    }
    try {
        if (!picture) {
            picture = std::make_unique<Picture>();
        }
        // The copy, in the files' byte order, is all the caller waits for.
        picture->index = index;
        picture->bytes = bytes;
        picture->width = source.Width();
        picture->height = source.Height();
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(source.Width());
        picture->rgb.resize(rowBytes * static_cast<std::size_t>(source.Height()));
        for (std::int32_t y = 0; y < source.Height(); ++y) {
            const std::uint8_t* from = source.ScanLine(y);
            std::uint8_t* to = picture->rgb.data() + static_cast<std::size_t>(y) * rowBytes;
            for (std::size_t x = 0; x < rowBytes; x += 3) {
                // Swaps blue, green, red into red, green, blue: 10 20 30 becomes 30 20 10.
                to[x] = from[x + 2];
                to[x + 1] = from[x + 1];
                to[x + 2] = from[x];
            }
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
        inFlightBytes_ -= bytes;
        changed_.notify_all();
        throw;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
        lock.unlock();
        std::string error;
        const bool encoded = Encode(*picture, error);
        lock.lock();
        if (!encoded && !failed_) {
            failed_ = true;
            error_ = error;
        }
        // A picture that failed to encode is filed as well, so that WriteReady can step past its
        // index.
        encoded_.emplace(index, std::move(picture));
        WriteReady(lock);
    } else {
        waiting_.push_back(std::move(picture));
        // Writers, workers and Finish sleep on the same variable, so waking just one could pick a
        // thread that cannot proceed.
        changed_.notify_all();
    }
    // True does not yet mean the file exists; a failure of this picture may first show in a later
    // Write or in Finish.
    return !failed_;
}

bool PictureWriter::Encode(Picture& picture, std::string& error) const {
    picture.encoded.clear();
    if (settings_.format == PictureFormat::Png) {
        if (!EncodePng(picture.rgb, picture.width, picture.height, settings_.compression,
                       picture.encoded)) {
            error = PathOf(picture.index) + ": cannot encode the picture";
            return false;
        }
        return true;
    }
    EncodeNetpbm(picture.rgb, picture.width, picture.height, settings_.format, picture.encoded);
    return true;
}

void PictureWriter::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        // Closing alone does not end the thread: it leaves once the queue is empty too.
        if (waiting_.empty()) {
            return;
        }
        std::unique_ptr<Picture> picture = std::move(waiting_.front());
        waiting_.pop_front();
        bool encoded = false;
        std::string error;
        if (!failed_) {
            lock.unlock();
            // An exception escaping a thread's function would end the process, so running out of
            // memory becomes an ordinary failure.
            try {
                encoded = Encode(*picture, error);
            } catch (const std::bad_alloc&) {
                error = PathOf(picture->index) + ": out of memory";
            }
            lock.lock();
        }
        if (!encoded && !failed_) {
            failed_ = true;
            error_ = error;
        }
        const std::int32_t index = picture->index;
        encoded_.emplace(index, std::move(picture));
        WriteReady(lock);
    }
}

// If 2 is encoded before 0 and 1, it stays in the map; 0 is written when it arrives, and the
// arrival of 1 releases both 1 and 2.
void PictureWriter::WriteReady(std::unique_lock<std::mutex>& lock) {
    if (writing_) {
        return;  // the thread writing takes this picture too when its turn comes
    }
    writing_ = true;
    for (;;) {
        // Looked up again under the lock after each file, which catches pictures encoded
        // meanwhile. The lock is held from a failed lookup until writing_ is cleared, so none
        // slips in between unnoticed.
        auto next = encoded_.find(nextToWrite_);
        if (next == encoded_.end()) {
            break;
        }
        std::unique_ptr<Picture> picture = std::move(next->second);
        encoded_.erase(next);
        if (!failed_) {
            lock.unlock();
            const std::string path = PathOf(picture->index);
            std::string error;
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr) {
                error = path + ": " + std::strerror(errno);
            } else {
                const bool written =
                    std::fwrite(picture->encoded.data(), 1, picture->encoded.size(), file) ==
                    picture->encoded.size();
                // Saved because fclose may change errno. The fclose result counts too: buffered
                // data may reach the disk only then, and a full disk may show up there.
                const int writeError = errno;
                if (std::fclose(file) != 0 || !written) {
                    error = path + ": cannot write the picture (" +
                            std::strerror(written ? errno : writeError) + ")";
                }
            }
            lock.lock();
            if (!error.empty() && !failed_) {
                failed_ = true;
                error_ = error;
            }
        }
        // Advances after the file is closed, which keeps files complete in index order; dropped
        // pictures advance it as well.
        ++nextToWrite_;
        --inFlight_;
        inFlightBytes_ -= picture->bytes;
        free_.push_back(std::move(picture));
        changed_.notify_all();
    }
    writing_ = false;
}

// Closes nothing, so Write may be called again afterwards.
bool PictureWriter::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return inFlight_ == 0; });
    return !failed_;
}

std::string PictureWriter::Error() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

}  // namespace vorlin::tools

// The output side of vorlin-frames: pictures written as numbered files (NNNN.png, .pam or .ppm)
// in a directory, encoded on several threads and put on disk in order: once a file exists,
// every file before it is complete. Knows nothing of how the pictures are made.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk/Graphics/Raster.h"

namespace vorlin::tools {

enum class PictureFormat {
    Png,  // 8-bit RGB, deflated at the chosen level
    Pam,  // netpbm P7, TUPLTYPE RGB
    Ppm,  // netpbm P6
};

// The format named png, pam or ppm; false for another name.
bool ParsePictureFormat(const std::string& name, PictureFormat& format);
// "png", "pam" or "ppm".
const char* Extension(PictureFormat format);

struct PictureSettings {
    PictureFormat format = PictureFormat::Png;
    int compression = 1;  // the zlib level of PNG files, 0 (stored) to 9 (smallest)
    int threads = 1;      // encoding threads; 1 encodes on the caller's thread
};

// The processors this process may run on (at least 1).
int AvailableProcessors();

class PictureWriter {
  public:
    PictureWriter(std::string directory, const PictureSettings& settings);
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;
    // Waits for the pictures handed over, as Finish does.
    ~PictureWriter();

    // Copies the picture (a 24-bit bitmap) and writes it as file number index, indices given in
    // ascending order. Waits while every picture buffer is in use (at most two per thread are
    // held, and besides the first no more than kInFlightBytes of them). False once any picture has
    // failed to be written (error then says which); the ones handed over later are dropped. Throws
    // std::bad_alloc.
    bool Write(std::int32_t index, const vesk::TBitmap& picture);
    // Waits until every picture handed over is on disk or dropped; false when one failed.
    bool Finish();
    // What failed first; empty when nothing has.
    std::string Error();

    // The memory of pictures in flight (copies and encoded files) beyond which only one is.
    static constexpr std::uint64_t kInFlightBytes = std::uint64_t{512} << 20;

  private:
    struct Picture {
        std::int32_t index = 0;
        std::uint64_t bytes = 0;  // counted in flight for it
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::vector<std::uint8_t> rgb;      // rows of red, green, blue, packed
        std::vector<std::uint8_t> encoded;  // the file's bytes
    };

    void Work();
    // Encodes picture into its encoded bytes; false with error set when that fails.
    bool Encode(Picture& picture, std::string& error) const;
    // Writes the encoded pictures that are next in order, while no other thread does. Under
    // lock: it is released while a file is written.
    void WriteReady(std::unique_lock<std::mutex>& lock);
    std::string PathOf(std::int32_t index) const;

    const std::string directory_;
    const PictureSettings settings_;
    const std::size_t buffers_;  // pictures allowed in flight

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    std::vector<std::unique_ptr<Picture>> free_;    // buffers ready for the next picture
    std::deque<std::unique_ptr<Picture>> waiting_;  // to be encoded, in order
    std::map<std::int32_t, std::unique_ptr<Picture>> encoded_;  // to be written
    std::size_t inFlight_ = 0;         // handed over, not yet written or dropped
    std::uint64_t inFlightBytes_ = 0;  // their memory
    std::int32_t nextToWrite_ = -1;    // the lowest index not yet written
    bool writing_ = false;             // a thread is writing files
    bool failed_ = false;
    bool closing_ = false;
    std::string error_;
    std::vector<std::thread> threads_;
};

}  // namespace vorlin::tools

// A buffered binary input file, or a block of memory read the same way: one-byte and block
// reads, tell, seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesk/Graphics/Source/FileBytes.h"

namespace vesk::gif {

using files::ByteSource;

class InputStream {
  public:
    static constexpr int kEndOfFile = -1;

    InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    ~InputStream() { Close(); }

    // Opens path (narrow characters) for binary reading; false when it cannot be opened.
    bool Open(const char* path);
    // Reads size bytes at data, which the caller keeps unchanged until Close; nothing is copied.
    bool Open(const std::uint8_t* data, std::size_t size);
    // The same for a block that source fills further whenever a read or seek goes past the size
    // bytes there are so far.
    bool Open(const std::uint8_t* data, std::size_t size, ByteSource* source);
    void Close();
    bool IsOpen() const { return open_; }

    // The next byte, 0 to 255, or kEndOfFile (and the stream is no longer good).
    int ReadByte() {
        if (next_ == end_ && !Refill()) {
            return kEndOfFile;
        }
        return *next_++;
    }
    // Reads up to count bytes into buffer and returns how many arrived; fewer than count means
    // the file ended or a read failed, and the stream is no longer good.
    std::size_t Read(void* buffer, std::size_t count);
    // The offset of the next byte to be read.
    std::int64_t Tell() const { return bufferOffset_ + (next_ - base_); }
    // Moves to an absolute offset; a position past the end makes the next read fail.
    bool Seek(std::int64_t offset);
    // False once a read has run past the end of the file or failed.
    bool Good() const { return open_ && good_; }

  private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    bool Refill();

    std::unique_ptr<files::File> file_;  // null when reading memory
    std::unique_ptr<std::uint8_t[]> buffer_;
    // The memory read, or the buffer's bytes; base_ is at file offset bufferOffset_.
    const std::uint8_t* memory_ = nullptr;
    std::size_t memorySize_ = 0;
    ByteSource* source_ = nullptr;
    const std::uint8_t* base_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::int64_t bufferOffset_ = 0;  // file offset of base_[0]
    bool open_ = false;
    bool good_ = false;
};

}  // namespace vesk::gif

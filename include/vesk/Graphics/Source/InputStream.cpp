#include "vesk/Graphics/Source/InputStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace vesk::gif {

bool InputStream::Open(const char* path) {
    Close();
    if (path == nullptr) {
        return false;
    }
    buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    if (!buffer_) {
        return false;
    }
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        buffer_.reset();
        return false;
    }
    next_ = end_ = buffer_.get();
    bufferOffset_ = 0;
    good_ = true;
    return true;
}

void InputStream::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    buffer_.reset();
    next_ = end_ = nullptr;
    bufferOffset_ = 0;
    good_ = false;
}

bool InputStream::Refill() {
    if (file_ == nullptr) {
        return false;
    }
    bufferOffset_ += end_ - buffer_.get();
    next_ = end_ = buffer_.get();
    const std::size_t count = std::fread(buffer_.get(), 1, kBufferSize, file_);
    if (count == 0) {
        good_ = false;
        return false;
    }
    end_ = buffer_.get() + count;
    return true;
}

std::size_t InputStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (next_ == end_ && !Refill()) {
            break;
        }
        const std::size_t chunk = std::min<std::size_t>(count - done, end_ - next_);
        std::memcpy(out + done, next_, chunk);
        next_ += chunk;
        done += chunk;
    }
    return done;
}

bool InputStream::Seek(std::int64_t offset) {
    if (file_ == nullptr || offset < 0) {
        return false;
    }
    // Within the buffered bytes only the read position moves.
    if (offset >= bufferOffset_ && offset <= bufferOffset_ + (end_ - buffer_.get())) {
        next_ = buffer_.get() + (offset - bufferOffset_);
        return true;
    }
    if (offset > LONG_MAX || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
        good_ = false;
        return false;
    }
    bufferOffset_ = offset;
    next_ = end_ = buffer_.get();
    return true;
}

}  // namespace vesk::gif

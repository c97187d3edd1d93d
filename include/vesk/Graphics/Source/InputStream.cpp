/*
 * Serves buffered reads from a file or from memory through one set of pointers: bytes between
 * next_ and end_ are ready, and base_ sits at offset bufferOffset_. Read drains that window and
 * calls Refill once it is empty, while Seek moves or rebuilds it. A null file_ selects the memory
 * branches, where an optional source can extend the block. Every Open starts with Close, so a
 * failed one leaves the stream closed.
 */
#include "vesk/Graphics/Source/InputStream.h"

#include <algorithm>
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
    files::Failure failure = files::Failure::None;
    file_ = files::File::Open(path, files::Names::Native, failure);
    if (!file_) {
        buffer_.reset();
        return false;
    }
    base_ = next_ = end_ = buffer_.get();
    bufferOffset_ = 0;
    open_ = true;
    good_ = true;
    return true;
}

bool InputStream::Open(const std::uint8_t* data, std::size_t size, ByteSource* source) {
    if (!Open(data, size)) {
        return false;
    }
    // Set last, because the inner Open runs Close, which clears source_.
    source_ = source;
    return true;
}

bool InputStream::Open(const std::uint8_t* data, std::size_t size) {
    Close();
    if (data == nullptr && size != 0) {
        return false;
    }
    static const std::uint8_t kNothing = 0;
    memory_ = data != nullptr ? data : &kNothing;
    memorySize_ = size;
    base_ = next_ = memory_;
    end_ = memory_ + size;
    bufferOffset_ = 0;
    open_ = true;
    good_ = true;
    return true;
}

void InputStream::Close() {
    file_.reset();
    buffer_.reset();
    memory_ = nullptr;
    memorySize_ = 0;
    source_ = nullptr;
    base_ = next_ = end_ = nullptr;
    bufferOffset_ = 0;
    open_ = false;
    good_ = false;
}

// Call only when next_ == end_; unread bytes would be lost.
bool InputStream::Refill() {
    if (file_ == nullptr) {
        if (source_ != nullptr) {
            // A growing block: more of it, from the read position on.
            const std::int64_t position = Tell();
            // Fill takes and returns a total size, not an increment. memory_ is kept, so the block
            // must grow in place.
            const std::size_t size =
                source_->Fill(static_cast<std::size_t>(position) + kBufferSize);
            if (size > memorySize_) {
                memorySize_ = size;
                Seek(position);
                if (next_ != end_) {
                    return true;
                }
            }
        }
        good_ = false;  // memory holds no more than it had
        return false;
    }
    // Moving the offset past the old buffer first keeps Tell unchanged, even when the read returns
    // nothing.
    bufferOffset_ += end_ - buffer_.get();
    base_ = next_ = end_ = buffer_.get();
    const std::size_t count = file_->Read(buffer_.get(), kBufferSize);
    if (count == 0) {
        good_ = false;
        return false;
    }
    end_ = buffer_.get() + count;
    return true;
}

// With 100 bytes buffered and full refills, a 70000-byte read copies 100, 65536, then 4364.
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
    if (!open_ || offset < 0) {
        return false;
    }
    if (file_ == nullptr) {
        if (source_ != nullptr && static_cast<std::uint64_t>(offset) > memorySize_) {
            // One byte beyond offset, so that the byte at offset itself is present.
            memorySize_ = source_->Fill(static_cast<std::size_t>(offset) + 1);
        }
        // Memory: past the end, Tell still reports the offset and the next read fails.
        if (static_cast<std::uint64_t>(offset) <= memorySize_) {
            base_ = memory_;
            bufferOffset_ = 0;
            next_ = memory_ + offset;
        } else {
            // The window is empty here: for 10 bytes, Seek(25) gives Tell 25 and the next read
            // goes to Refill.
            base_ = memory_ + memorySize_;
            bufferOffset_ = offset;
            next_ = base_;
        }
        end_ = memory_ + memorySize_;
        return true;
    }
    // Within the buffered bytes only the read position moves.
    if (offset >= bufferOffset_ && offset <= bufferOffset_ + (end_ - buffer_.get())) {
        // The end of the buffer counts as inside: the file already stands there, so the next
        // Refill continues without a file seek.
        next_ = buffer_.get() + (offset - bufferOffset_);
        return true;
    }
    if (!file_->Seek(static_cast<std::uint64_t>(offset))) {
        good_ = false;
        return false;
    }
    bufferOffset_ = offset;
    // Emptying the window forces the next read to load from the new position.
    base_ = next_ = end_ = buffer_.get();
    return true;
}

}  // namespace vesk::gif

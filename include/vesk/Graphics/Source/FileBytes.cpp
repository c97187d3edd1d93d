#include "vesk/Graphics/Source/FileBytes.h"

#include <algorithm>
#include <cstring>

namespace vesk::files {

std::uint64_t FileBytesLimit() {
    // A 32-bit process has 2 GB of address space for everything, the host's own memory too.
    return (sizeof(void*) >= 8 ? 512ull : 128ull) << 20;
}

FileBytes::FileBytes(const StopFlag* stop) : stop_(stop) {}

FileBytes::~FileBytes() = default;

Failure FileBytes::Open(const char* path, Names names) {
    Failure failure = Failure::None;
    file_ = File::Open(path, names, failure);
    if (!file_) {
        return failure;
    }
    const std::uint64_t limit = FileBytesLimit();
    const std::uint64_t size = file_->KnownSize();
    if (size > 0) {
        if (size > limit) {
            file_.reset();
            return Failure::TooLarge;
        }
        capacity_ = static_cast<std::size_t>(size);
        owned_.reset(new std::uint8_t[capacity_ + 1]);
        data_ = owned_.get();
        return Failure::None;
    }
    // No size to be had (a pipe, say): read it all now, in ever larger blocks.
    std::size_t capacity = 1 << 16;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[capacity]);
    std::size_t got = 0;
    for (;;) {
        got += file_->Read(bytes.get() + got, capacity - got);
        if (got < capacity) {
            break;  // the end of the file, or a read error: what arrived is the file
        }
        if (capacity > limit) {
            file_.reset();
            return Failure::TooLarge;
        }
        const std::size_t larger = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::uint64_t{capacity} * 2, limit + 1));
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
        std::memcpy(grown.get(), bytes.get(), got);
        bytes = std::move(grown);
        capacity = larger;
    }
    owned_ = std::move(bytes);
    data_ = owned_.get();
    capacity_ = available_ = got;
    file_.reset();
    return Failure::None;
}

Failure FileBytes::Copy(const std::uint8_t* data, std::size_t size) {
    if (size > FileBytesLimit()) {
        return Failure::TooLarge;
    }
    owned_.reset(new std::uint8_t[size + 1]);
    if (size > 0) {
        std::memcpy(owned_.get(), data, size);
    }
    data_ = owned_.get();
    capacity_ = available_ = size;
    return Failure::None;
}

void FileBytes::Borrow(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kNothing = 0;
    owned_.reset();
    data_ = data != nullptr ? data : &kNothing;
    capacity_ = available_ = data != nullptr ? size : 0;
}

std::size_t FileBytes::Fill(std::size_t wanted) {
    // In steps of a few MiB, so that a stop request is seen on the way.
    constexpr std::size_t kStep = 4u << 20;
    while (file_ && available_ < std::min(wanted, capacity_) && !StopRequested(stop_)) {
        const std::size_t step = std::min(capacity_ - available_, kStep);
        const std::size_t got = file_->Read(owned_.get() + available_, step);
        available_ += got;
        if (got < step) {
            // The file ended early (it changed since its size was asked): what arrived is all
            // of it.
            capacity_ = available_;
        }
    }
    if (available_ == capacity_) {
        file_.reset();
    }
    return available_;
}

Failure ReadWholeFile(const char* path, Names names, std::uint64_t limit,
                      std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    Failure failure = Failure::None;
    const std::unique_ptr<File> file = File::Open(path, names, failure);
    if (!file) {
        return failure;
    }
    const std::uint64_t size = file->KnownSize();
    if (size > limit) {
        return Failure::TooLarge;
    }
    bytes.reserve(static_cast<std::size_t>(size));
    // Read in pieces, so that a file that is not regular (or grows meanwhile) is read, and held
    // to the limit, all the same.
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    for (;;) {
        const std::size_t at = bytes.size();
        if (at > limit) {
            bytes.clear();
            return Failure::TooLarge;
        }
        bytes.resize(at + kPiece);
        const std::size_t got = file->Read(bytes.data() + at, kPiece);
        bytes.resize(at + got);
        if (got < kPiece) {
            break;
        }
    }
    if (bytes.size() > limit) {
        bytes.clear();
        return Failure::TooLarge;
    }
    if (file->Failed()) {
        bytes.clear();
        return Failure::Unreadable;
    }
    return Failure::None;
}

}  // namespace vesk::files

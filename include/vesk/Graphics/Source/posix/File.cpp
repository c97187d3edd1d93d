// Files on Linux: open(2) with the path's bytes unchanged, read(2), lseek(2).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

#include "vesk/Graphics/Source/FileBytes.h"

namespace vesk::files {
namespace {

// Open checks a path and hands its descriptor to a PosixFile, which owns it and closes it when
// destroyed. Read and Seek share the descriptor's file offset, so a Read continues where the last
// call left off. A Read shorter than asked means end of file or an error; Failed tells them apart
// and stays true once set.
class PosixFile final : public File {
  public:
    PosixFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~PosixFile() override { ::close(descriptor_); }

    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const std::size_t chunk = std::min<std::size_t>(count - done, SSIZE_MAX);
            const ssize_t got = ::read(descriptor_, out + done, chunk);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failed_ = true;
                break;
            }
            // Only 0 means the end: a pipe may give 4096 of 10000 bytes, and the loop then asks
            // for the other 5904.
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    bool Seek(std::uint64_t offset) override {
        // off_t is signed, so a larger offset would turn negative in the cast below.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return false;
        }
        return ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }

    std::uint64_t KnownSize() const override { return size_; }
    bool Failed() const override { return failed_; }

  private:
    const int descriptor_;
    const std::uint64_t size_;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<File> File::Open(const char* path, Names, Failure& failure) {
    failure = Failure::None;
    if (path == nullptr) {
        failure = Failure::NotFound;
        return nullptr;
    }
    int descriptor;
    do {
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        failure = errno == ENOENT || errno == ENOTDIR ? Failure::NotFound : Failure::Unreadable;
        return nullptr;
    }
    struct stat info {};
    const bool known = ::fstat(descriptor, &info) == 0;
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (!known || S_ISDIR(info.st_mode)) {
        // Kept aside because close may overwrite errno.
        const int error = known ? EISDIR : errno;
        ::close(descriptor);
        errno = error;
        failure = Failure::Unreadable;
        return nullptr;
    }
    // 0 stands for an empty file as well as for a pipe or device, whose length is not known.
    const std::uint64_t size =
        S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // Until the PosixFile exists nothing else closes the descriptor, so a failed allocation must.
    try {
        return std::make_unique<PosixFile>(descriptor, size);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

}  // namespace vesk::files

// A file's bytes: the one place that opens and reads files. The platform's file (posix/, win32/)
// is opened and read through File; FileBytes keeps a file's bytes in one block that it fills only
// as far as a reader needs, and ReadWholeFile reads a file to its end. The view, the reader's
// stream, IsGif, the probe and the tools read files through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/Graphics/Source/Stop.h"

namespace vesk::files {

// Why a file could not be had.
enum class Failure {
    None,
    NotFound,    // no file of that name
    Unreadable,  // a folder, no permission, an I/O error
    BadName,     // the name is not valid in the encoding it was given in
    TooLarge,    // more than FileBytesLimit()
};

// How a path's bytes name the file.
enum class Names {
    // As the platform's narrow functions take them (on Windows: the ANSI code page).
    Native,
    // UTF-8 (on Windows: converted to wide characters, long paths included).
    Utf8,
};

// The most bytes of a file that a view (or a decoder) keeps in memory; a larger file is not
// played.
std::uint64_t FileBytesLimit();

// An open file, read in order; one implementation per platform.
class File {
  public:
    // Opens path for reading; null, with the reason in failure, when it cannot be opened or is
    // a folder.
    static std::unique_ptr<File> Open(const char* path, Names names, Failure& failure);

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File() = default;

    // Reads up to count bytes into buffer and returns how many arrived: fewer only at the end of
    // the file or on a read error (then Failed()).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Moves to an absolute offset; false when the file cannot seek (a pipe) or the offset is out
    // of its range.
    virtual bool Seek(std::uint64_t offset) = 0;
    // The size of a regular file whose size the system tells (and is above 0); 0 otherwise,
    // where only reading to the end tells.
    virtual std::uint64_t KnownSize() const = 0;
    // True once a read has failed.
    virtual bool Failed() const = 0;
};

// The bytes of a block of memory that is still being filled, for instance from a file that is
// read only as far as it is needed.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Fills the block until at least wanted bytes are there, or all there will ever be; returns
    // how many are there now. Only grows.
    virtual std::size_t Fill(std::size_t wanted) = 0;
};

// A file's bytes in one block of the file's size, read only as far as reading needs them (the
// first frames need the start of a file, the choice of a play mode all of it), or a block of
// memory, copied or borrowed. Fill is called by one thread at a time.
class FileBytes final : public ByteSource {
  public:
    // stop: once set, filling gives up (it reads in steps of a few MiB).
    explicit FileBytes(const StopFlag* stop);
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() override;

    // The file at path, of which nothing is read yet when the file system tells its size (then
    // the block has that size), else all of it, up to FileBytesLimit().
    Failure Open(const char* path, Names names);
    // A copy of size bytes at data; TooLarge above FileBytesLimit(). Throws std::bad_alloc.
    Failure Copy(const std::uint8_t* data, std::size_t size);
    // size bytes at data, not copied: the caller keeps them valid and unchanged while this
    // lives. No limit applies.
    void Borrow(const std::uint8_t* data, std::size_t size);

    std::size_t Fill(std::size_t wanted) override;
    // The block; its first Available() bytes are the file's.
    const std::uint8_t* Data() const { return data_; }
    std::size_t Available() const { return available_; }
    bool Complete() const { return available_ == capacity_; }
    // The file's size, as far as known: the block's size.
    std::size_t Size() const { return capacity_; }

  private:
    const StopFlag* const stop_;
    std::unique_ptr<std::uint8_t[]> owned_;
    const std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t available_ = 0;
    std::unique_ptr<File> file_;  // while bytes are left to read
};

// Reads the file at path to its end into bytes, held to limit (TooLarge above it). Throws
// std::bad_alloc.
Failure ReadWholeFile(const char* path, Names names, std::uint64_t limit,
                      std::vector<std::uint8_t>& bytes);

}  // namespace vesk::files

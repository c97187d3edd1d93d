// Reading files: what each kind of path gives, the block filled only as far as asked, pipes read
// whole, and the size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "support/GifEncoder.h"
#include "vesk/Graphics/Source/FileBytes.h"

namespace {

using vesk::files::Failure;
using vesk::files::FileBytes;
using vesk::files::Names;
using vesk::files::ReadWholeFile;

// Compared as text, so that a failed check prints the reason and not a bare number.
std::string Describe(Failure failure) {
    switch (failure) {
        case Failure::None:
            return "none";
        case Failure::NotFound:
            return "not found";
        case Failure::Unreadable:
            return "unreadable";
        case Failure::BadName:
            return "bad name";
        case Failure::TooLarge:
            return "too large";
    }
    return "?";
}

std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The values wrap at 256: index 36 gives 252 and index 37 gives 3. As 7 is odd, each run
        // of 256 bytes holds every value once, so lost or shifted bytes show up unless the shift
        // is a multiple of 256.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

TEST(FileBytesTest, EachKindOfPathGivesItsBytesOrItsReason) {
    const std::vector<std::uint8_t> content = Counting(100000);
    const std::string file = vorlin::test::WriteTempFile("file-bytes.bin", content);
    const std::string empty = vorlin::test::WriteTempFile("file-bytes-empty.bin", {});
    const std::string folder = std::filesystem::path(file).parent_path().string();
    struct Case {
        std::string name;
        std::string path;
        // The largest size accepted, itself included: the 100000 bytes pass with a limit of 100000
        // and fail with 99999. UINT64_MAX sets no practical limit.
        std::uint64_t limit;
        Failure want;
        // Bytes expected in the vector afterwards, 0 for every failure.
        std::size_t size;
    } cases[] = {
        {"a file", file, UINT64_MAX, Failure::None, content.size()},
        {"a file at the limit", file, content.size(), Failure::None, content.size()},
        {"a file above the limit", file, content.size() - 1, Failure::TooLarge, 0},
        {"an empty file", empty, UINT64_MAX, Failure::None, 0},
        {"a missing file", file + ".missing", UINT64_MAX, Failure::NotFound, 0},
        {"in a missing folder", file + ".missing/x", UINT64_MAX, Failure::NotFound, 0},
        {"a folder", folder, UINT64_MAX, Failure::Unreadable, 0},
    };
    for (const Case& c : cases) {
        for (const Names names : {Names::Native, Names::Utf8}) {
            // Not empty at the start: a failure has to clear these three bytes, and a success has
            // to replace them, giving 100000 bytes and not 100003.
            std::vector<std::uint8_t> bytes{1, 2, 3};
            const Failure have = ReadWholeFile(c.path.c_str(), names, c.limit, bytes);
            EXPECT_EQ(Describe(have), Describe(c.want)) << c.name;
            EXPECT_EQ(bytes.size(), c.size) << c.name;
            if (c.want == Failure::None) {
                // The empty file has nothing to compare with content; the size check above covers
                // it.
                EXPECT_TRUE(bytes == content || c.size == 0) << c.name;
            }
            FileBytes block(nullptr);
            const Failure opened = block.Open(c.path.c_str(), names);
            // Open takes no limit, so the cases that set one have no matching result here.
            if (c.limit == UINT64_MAX) {
                EXPECT_EQ(Describe(opened), Describe(c.want)) << c.name << ", as a block";
            }
        }
    }
}

TEST(FileBytesTest, ABlockIsReadOnlyAsFarAsAsked) {
    // 20 MiB, large enough that a small request must leave part of the file unread.
    const std::vector<std::uint8_t> content = Counting(20u << 20);
    const std::string file = vorlin::test::WriteTempFile("file-bytes-large.bin", content);
    FileBytes block(nullptr);
    ASSERT_EQ(block.Open(file.c_str(), Names::Native), Failure::None);
    // Opening a regular file reads none of it yet; a pipe, tested below, differs.
    EXPECT_EQ(block.Available(), 0u);
    // Fill returns all the bytes now available, not just the new ones, and may read beyond what
    // was asked. Here that is at least 10 but less than the whole file.
    const std::size_t some = block.Fill(10);
    EXPECT_GE(some, 10u);
    EXPECT_LT(some, content.size());
    EXPECT_FALSE(block.Complete());
    // Asking for more than there is stops at the end of the file. The result includes what the
    // first call read.
    EXPECT_EQ(block.Fill(SIZE_MAX), content.size());
    EXPECT_TRUE(block.Complete());
    // Covers the place where the two fills meet, so a gap or a repeated piece would be found.
    EXPECT_TRUE(std::equal(content.begin(), content.end(), block.Data()));

    // A stop request ends the filling early.
    vesk::StopFlag stop{true};
    // The flag is already set, yet Open still succeeds; it is Fill that heeds it and returns 0.
    FileBytes stopped(&stop);
    ASSERT_EQ(stopped.Open(file.c_str(), Names::Native), Failure::None);
    EXPECT_EQ(stopped.Fill(SIZE_MAX), 0u);
}

#if !defined(_WIN32)
TEST(FileBytesTest, APipeIsReadWholeThroughItsName) {
    const std::vector<std::uint8_t> content = Counting(1000);
    // Reading empties a pipe, so each way of reading gets a fresh one: first ReadWholeFile, then
    // FileBytes.
    for (const bool block : {false, true}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Nobody reads yet, so the content must fit in the pipe's buffer, as 1000 bytes do, or
        // this write would block. The write end is closed next, since a reader finds the end of a
        // pipe only when no writer is left.
        ASSERT_EQ(::write(ends[1], content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(ends[1]);
        // Linux lets an open descriptor be opened again by this path, so the read end has to stay
        // open until the reading is done.
        const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
        if (block) {
            FileBytes bytes(nullptr);
            ASSERT_EQ(bytes.Open(path.c_str(), Names::Native), Failure::None);
            // With no Fill before it, Open has already read the whole pipe. The assertion also
            // keeps the comparison below from running past the data.
            ASSERT_EQ(bytes.Available(), content.size());
            EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes.Data()));
        } else {
            std::vector<std::uint8_t> bytes;
            ASSERT_EQ(ReadWholeFile(path.c_str(), Names::Native, UINT64_MAX, bytes), Failure::None);
            EXPECT_EQ(bytes, content);
        }
        ::close(ends[0]);
    }
}
#else
TEST(FileBytesTest, Utf8NamesReachTheFileAndInvalidOnesAreRefused) {
    const std::vector<std::uint8_t> content = Counting(1000);
    // "gr\u00fc\u00dfe-\u6f22.gif" written through the wide-character name.
    const std::wstring wide = L"gr\u00fc\u00dfe-\u6f22.gif";
    const std::filesystem::path path = std::filesystem::temp_directory_path() / wide;
    {
        // Created by its wide name, so the UTF-8 conversion is used only by the read under test.
        std::FILE* file = _wfopen(path.c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    const std::u8string name8 = path.u8string();
    // u8string holds char8_t in C++20, while ReadWholeFile takes char, so the bytes are copied
    // over unchanged.
    const std::string utf8(name8.begin(), name8.end());
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Describe(ReadWholeFile(utf8.c_str(), Names::Utf8, UINT64_MAX, bytes)), "none");
    EXPECT_EQ(bytes, content);
    // The byte 0xFF occurs in no valid UTF-8 text. The name must be refused as such, not reported
    // as a missing file.
    const std::string invalid =
        (std::filesystem::temp_directory_path() / "bad").string() + "\xff.gif";
    EXPECT_EQ(Describe(ReadWholeFile(invalid.c_str(), Names::Utf8, UINT64_MAX, bytes)), "bad name");
    std::filesystem::remove(path);
}
#endif

}  // namespace

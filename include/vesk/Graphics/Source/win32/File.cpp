// Files on Windows: CreateFileA for paths in the ANSI code page (as the C runtime's fopen takes
// them), CreateFileW for UTF-8 paths converted to wide characters, long paths included.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "vesk/Graphics/Source/FileBytes.h"

namespace vesk::files {
namespace {

// Opens a file for reading and serves its bytes through a handle that the returned object owns and
// closes. File::Open picks the wide or the ANSI call by the kind of name, with WidePath converting
// UTF-8 first, and sorts a failure into a few causes. Read and Seek then share the handle's own
// file position, so a Read continues where the last one or a Seek left it.
class WindowsFile final : public File {
  public:
    WindowsFile(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}
    ~WindowsFile() override { CloseHandle(handle_); }

    // Loops until count bytes have arrived, since one ReadFile may give fewer. A short result
    // means the end or an error; Failed tells which.
    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            // ReadFile's count is 32 bits wide, so a 2.5 GiB request goes as 1, 1 and 0.5 GiB. The
            // parentheses keep the min macro of windows.h from expanding.
            const DWORD chunk = static_cast<DWORD>((std::min)(count - done, std::size_t{1} << 30));
            DWORD got = 0;
            if (!ReadFile(handle_, out + done, chunk, &got, nullptr)) {
                // A pipe whose writer has gone ends the file; anything else is an error.
                if (GetLastError() != ERROR_BROKEN_PIPE) {
                    failed_ = true;
                }
                break;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        return done;
    }

    bool Seek(std::uint64_t offset) override {
        // QuadPart is signed: a larger offset would turn negative.
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
            return false;
        }
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(offset);
        return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) != 0;
    }

    std::uint64_t KnownSize() const override { return size_; }
    bool Failed() const override { return failed_; }

  private:
    const HANDLE handle_;
    const std::uint64_t size_;
    // Stays true once set; Seek does not clear it.
    bool failed_ = false;
};

// The UTF-8 path as wide characters; false when it is not valid UTF-8. Long paths get the
// "\\?\" prefix, which lifts the MAX_PATH limit but takes full paths only.
bool WidePath(const char* path, std::wstring& wide) {
    // The length -1 makes the count include the terminator, so an empty path gives 1 and 0 means
    // failure.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length) !=
        length) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length - 1));
    // The limit is 260 - 12 = 248 characters; a path already prefixed is left alone.
    if (wide.size() >= MAX_PATH - 12 && wide.rfind(L"\\\\?\\", 0) != 0) {
        // With no buffer the result counts the terminator; on success the second call's does not,
        // hence written < full. If either call fails, the path stays as converted.
        const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (full > 0) {
            std::wstring absolute(full, L'\0');
            const DWORD written = GetFullPathNameW(wide.c_str(), full, absolute.data(), nullptr);
            if (written > 0 && written < full) {
                absolute.resize(written);
                // \\server\share\a becomes \\?\UNC\server\share\a, and C:\a becomes \\?\C:\a.
                if (absolute.rfind(L"\\\\", 0) == 0) {
                    wide = L"\\\\?\\UNC\\" + absolute.substr(2);
                } else {
                    wide = L"\\\\?\\" + absolute;
                }
            }
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<File> File::Open(const char* path, Names names, Failure& failure) {
    failure = Failure::None;
    if (path == nullptr) {
        failure = Failure::NotFound;
        return nullptr;
    }
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (names == Names::Utf8) {
        std::wstring wide;
        if (!WidePath(path, wide)) {
            failure = Failure::BadName;
            return nullptr;
        }
        handle = CreateFileW(wide.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        handle = CreateFileA(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                          error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH
                      ? Failure::NotFound
                      : Failure::Unreadable;
        return nullptr;
    }
    // 0 stands for an empty file as well as for a size not known, as with a pipe.
    std::uint64_t size = 0;
    LARGE_INTEGER length;
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &length) != 0 &&
        length.QuadPart > 0) {
        size = static_cast<std::uint64_t>(length.QuadPart);
    }
    // If the allocation throws, no object owns the handle yet, so it is closed here.
    try {
        return std::make_unique<WindowsFile>(handle, size);
    } catch (...) {
        CloseHandle(handle);
        throw;
    }
}

}  // namespace vesk::files

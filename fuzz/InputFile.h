// The targets that read through a path keep one file per fuzzing process, rewritten for every
// input (libFuzzer's workers and jobs are separate processes, so names never clash). The file
// lives in /dev/shm where there is one: in memory, an open or write never waits for a disk that
// the machine is busy with (on /tmp, an open once stalled for over a second in every fuzzing
// process at once, and each reported a timeout).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorlin::fuzz {

// This process's file.
inline const std::string& InputFilePath() {
    static const std::string path = [] {
        struct stat info {};
        const bool shm =
            stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0;
        return std::string(shm ? "/dev/shm" : "/tmp") + "/vorlin-fuzz-" +
               std::to_string(static_cast<long>(getpid())) + ".gif";
    }();
    return path;
}

inline void RemoveInputFile() {
    std::remove(InputFilePath().c_str());
}

// Writes the input to this process's file; its path, or nullptr when it cannot be written. The
// file is removed when the process exits normally.
inline const char* WriteInputFile(const std::uint8_t* data, std::size_t size) {
    const std::string& path = InputFilePath();
    static const bool removedAtExit = std::atexit(&RemoveInputFile) == 0;
    static_cast<void>(removedAtExit);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return nullptr;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? path.c_str() : nullptr;
}

}  // namespace vorlin::fuzz

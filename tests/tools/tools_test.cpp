// The command-line tools, run as the real programs: the pictures and table vorlin-frames
// writes, vorlin-play's refusals, its window under Xvfb (read back with a screenshot) and its
// half-block output under tmux (read back with capture-pane).
//
// External processes (Xvfb, tmux, the player) are waited on by polling a condition with a
// generous limit; nothing waits a fixed time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef VORLIN_TEST_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

#include "support/GifEncoder.h"
#include "support/Pictures.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vorlin.h"

// Runs the frame writer and the player as child processes and compares what they leave behind
// (files, exit codes, stderr lines, a screen) with pictures worked out here. A Picture, rows of
// TColor, is the common form: one is encoded as a GIF, the program shows or unpacks it, and the
// result is read back from PNG, netpbm, a PPM screenshot or terminal cells. RunProgram blocks
// until a short-lived program ends, while Child holds a long-lived one that the tests watch
// through PollUntil. The window tests skip without Xvfb and import, the terminal tests without
// tmux.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using vesk::MakeColor;
using vesk::TColor;
using vorlin::test::Bytes;
using vorlin::test::GifFile;
using vorlin::test::GifFrame;
using vorlin::test::Picture;
using vorlin::test::Rgb;

const std::string kPlay = VORLIN_PLAY_PATH;
const std::string kFrames = VORLIN_FRAMES_PATH;

// Generous limits for external programs on a loaded machine.
constexpr auto kStartLimit = 60s;
// Sets how late a change may be noticed. Within kStartLimit a cheap condition is tried about 1200
// times (60 s / 50 ms); one that runs a program, such as a screenshot, is tried less often.
constexpr auto kPollInterval = 50ms;

// ---- Processes ---------------------------------------------------------------------------

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Copies this process's environment without the variables that changes names, then appends the
// ones that have a value. A variable that was already set is therefore replaced rather than listed
// twice: DISPLAY=:0 with the change {DISPLAY, ":5"} leaves just DISPLAY=:5. Name a variable once
// in changes, as a repeated name would be appended twice.
std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // An entry without '=' makes find return npos, so the whole text counts as the name.
        // Comparing whole names keeps a change to DISPLAY from also dropping WAYLAND_DISPLAY.
        std::string name = text.substr(0, text.find('='));
        bool changed = std::any_of(changes.begin(), changes.end(),
                                   [&](const auto& change) { return change.first == name; });
        if (!changed) {
            env.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

// Builds the null-terminated pointer array that argv and envp must be. The pointers lead into the
// strings themselves, so the vector passed in has to stay alive and unchanged until the spawn call
// has returned.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Takes a raw wait status, not an exit code. Tests compare this text instead of a number, so a
// crashed program shows up in the failure message by its signal, and an exit code of 1 cannot be
// confused with signal 1.
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// The condition is tried before the clock is looked at, so it runs at least once even with a limit
// of zero, and once more after the last sleep. The call can overrun the limit by one interval plus
// the time the condition takes. Conditions may have side effects: WaitFor reaps the child in one,
// and the terminal tests store their last mismatch.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the system time is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// A child process that is killed and reaped when the object goes.
class Child {
  public:
    Child() = default;
    // A copy would hold the same process id, and both objects would kill and reap it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // Once status_ is set the process has been reaped and the system may give its number to
        // another process, so it must not be signalled again. SIGKILL cannot be caught or ignored,
        // which is why the wait after it needs no limit.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // Starts args[0] (searched in PATH). When keepFd >= 0, that descriptor stays open in the
    // child under the same number.
    bool Start(std::vector<std::string> args, const EnvChanges& env = {}, int keepFd = -1) {
        // Call Start once per object: a second call would overwrite pid_, and the first child
        // would no longer be killed or reaped. The string vectors live to the end of the function
        // because argv and envp point into them.
        std::vector<std::string> envStrings = ChildEnvironment(env);
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(envStrings);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input comes from /dev/null, so the child cannot take input from the terminal
        // the tests run in. Standard output and standard error are inherited, and what the child
        // prints lands in the test log. Close-on-exec drops this extra descriptor in the child;
        // the dup2 copy does not carry the flag.
        int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
        if (keepFd >= 0) {
            // dup2 onto itself clears close-on-exec in the child.
            posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
        }
        // posix_spawnp returns the error number itself instead of setting errno, so zero means the
        // child was started.
        int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(devNull);
        return rc == 0;
    }

    pid_t Pid() const { return pid_; }
    // Does nothing before a start or after the status has been collected, because the number may
    // then belong to another process.
    void Signal(int signal) {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, signal);
        }
    }
    // The wait status once the child has ended within limit.
    std::optional<int> WaitFor(std::chrono::milliseconds limit) {
        PollUntil(
            [&] {
                int status = 0;
                // The status can be collected from the system just once, so it is kept, and later
                // calls return the stored value without asking again. With WNOHANG waitpid returns
                // 0 while the child runs, which does not equal pid_ and keeps the polling going.
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = status;
                }
                return status_.has_value();
            },
            limit);
        // Empty when the limit passed first. The child is then still running and stays under this
        // object's care, so the destructor ends it.
        return status_;
    }

  private:
    pid_t pid_ = -1;
    // Empty until the child has been reaped; from then on pid_ must not be used for signals or
    // waits.
    std::optional<int> status_;
};

// The status is a wait status, to be read with DescribeStatus. It stays -1 when the program was
// not started, so a comparison with 0, which means a normal exit with code 0, also covers that
// case.
struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end and collects its output; stdin is /dev/null.
Output RunProgram(std::vector<std::string> args, const EnvChanges& env = {}) {
    Output result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets just the dup2 copies
    // on descriptors 1 and 2. A stray write end in some child would delay the end of file that the
    // read loop waits for.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    std::vector<std::string> envStrings = ChildEnvironment(env);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(envStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next. If one stayed open here, its pipe would not reach
    // end of file and the loop below would wait forever after the program had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The spawn call reports through rc and need not set errno, so the message is built from rc.
    // The write ends are already closed at this point and the read ends are closed here.
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    // Both pipes are read as data arrives. Reading one to its end first could hang: a program that
    // fills the other pipe blocks in its write and so does not close the first.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the pipes that have not reached their end. The program is reaped after the loop, when
    // its output is complete.
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            // A signal that interrupts poll is no failure; the descriptors are polled again with
            // nothing lost.
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone reports POLLHUP, possibly with data still in it.
            // Reading on any of these events and closing only when read returns no data keeps the
            // last bytes. One read a pass is enough, since leftover data makes the next poll
            // return at once.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    // poll skips entries with a negative descriptor, so the finished pipe stays in
                    // the array without waking the loop again.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    ::waitpid(pid, &result.status, 0);
    return result;
}

// Looks through the PATH directories for an executable name, so that a test can skip when a tool
// is not installed instead of failing at its start. An unset PATH falls back to the two usual
// directories.
bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries, which stand for the current directory, are passed over; joined with
        // "/" they would point at the file system root.
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The directories MakeTempDir made, removed with what they hold when the test program ends.
struct TempDirs {
    ~TempDirs() {
        // The overload with an error code is used because a destructor must not let an exception
        // out. A directory that cannot be removed does not stop the removal of the others.
        std::error_code error;
        for (const std::string& dir : dirs) {
            std::filesystem::remove_all(dir, error);
        }
    }
    std::vector<std::string> dirs;
};

// A fresh directory under the test temporary directory. Called from the test's own thread.
std::string MakeTempDir(const std::string& what) {
    // Built at the first call and destroyed at program exit, so a directory lasts for the whole
    // run and outlives objects local to a test, such as a Tmux whose socket is in it.
    static TempDirs made;
    // mkdtemp replaces the six X characters in place, so after the call pattern holds the name of
    // the new directory.
    std::string pattern = ::testing::TempDir() + "vorlin-" + what + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        // The shared directory is handed out as a fallback so that the caller can go on, but it is
        // not recorded in made and therefore not deleted at exit.
        return ::testing::TempDir();
    }
    made.dirs.push_back(pattern);
    return pattern;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode
// matters for the netpbm pictures, whose pixel bytes must arrive unchanged.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Pads the index to four digits: 7 gives 0007.png and 12345 gives 12345.png. The size test keeps
// the unsigned subtraction from wrapping for longer numbers.
std::string PngName(std::size_t index) {
    std::string digits = std::to_string(index);
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits + ".png";
}

// A final newline adds no empty line: "a\nb\n" gives two lines and "" gives none. The tests rely
// on this when they compare whole stderr texts and count table rows.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// ---- Pictures ----------------------------------------------------------------------------

const std::map<char, TColor> kColors = {
    {'K', MakeColor(0, 0, 0)},    {'W', MakeColor(255, 255, 255)}, {'R', MakeColor(255, 0, 0)},
    {'G', MakeColor(0, 255, 0)},  {'B', MakeColor(0, 0, 255)},     {'Y', MakeColor(255, 255, 0)},
    {'D', MakeColor(40, 50, 60)},
};

// A picture from rows of colour letters.
Picture Pic(const std::vector<std::string>& rows) {
    Picture picture;
    for (const std::string& row : rows) {
        std::vector<TColor> line;
        for (char c : row) {
            // at throws for a letter that is missing from kColors, so a typo in a picture stops
            // the test instead of drawing some default colour.
            line.push_back(kColors.at(c));
        }
        picture.push_back(line);
    }
    return picture;
}

// Turns each pixel into a block of factor x factor by repeating it in its row and then repeating
// the row; "RG" with factor 2 becomes two rows of "RRGG". The scaled output is compared with this
// exactly, so tests pick sizes that are whole multiples of the picture.
Picture Enlarge(const Picture& picture, int factor) {
    Picture big;
    for (const auto& row : picture) {
        std::vector<TColor> line;
        for (TColor c : row) {
            line.insert(line.end(), factor, c);
        }
        big.insert(big.end(), factor, line);
    }
    return big;
}

// Four solid quadrants: red, blue over green, yellow.
Picture Quadrants(int width, int height) {
    Picture picture(height, std::vector<TColor>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer halves: at 40 x 30, columns 0 to 19 are left and rows 0 to 14 are top. For
            // an odd size the right or bottom part gets the extra line. Four different colours
            // make a mirrored, turned or cut picture differ from this one.
            bool left = x < width / 2, top = y < height / 2;
            picture[y][x] = kColors.at(top ? (left ? 'R' : 'B') : (left ? 'G' : 'Y'));
        }
    }
    return picture;
}

std::optional<Picture> ReadPng(const std::string& path, std::string& why) {
    png_image image;
    // libpng's simplified interface wants the structure zeroed and its version filled in before
    // the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        why = path + ": " + image.message;
        return std::nullopt;
    }
    // The format is part of the check: grey, palette or alpha files are refused even if their
    // colours would match. It also guarantees the three bytes per pixel that the loop below steps
    // by.
    if (image.format != PNG_FORMAT_RGB) {
        why = path + ": have PNG format " + std::to_string(image.format) + ", want 8-bit RGB";
        // The begin call allocated reading state that png_image_finish_read would release. This
        // return skips that call, so the state is freed here.
        png_image_free(&image);
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, which is what the index (y * width + x) * 3
    // assumes. The background argument can be null because the format has no alpha.
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        why = path + ": " + image.message;
        return std::nullopt;
    }
    Picture picture(image.height, std::vector<TColor>(image.width));
    for (png_uint_32 y = 0; y < image.height; ++y) {
        for (png_uint_32 x = 0; x < image.width; ++x) {
            const std::uint8_t* p = rgb.data() + (y * image.width + x) * 3;
            picture[y][x] = MakeColor(p[0], p[1], p[2]);
        }
    }
    return picture;
}

// A GIF of a picture made of palette colours: every distinct colour becomes an entry.
GifFrame FrameOf(const Picture& picture, std::vector<Rgb>& palette) {
    // Colours are looked up in the caller's palette and appended when new, so several frames can
    // share one. For Quadrants the entries come out as red 0, blue 1, green 2, yellow 3. Indices
    // are stored in a byte, which limits a palette to 256 colours.
    GifFrame frame;
    frame.width = static_cast<int>(picture[0].size());
    frame.height = static_cast<int>(picture.size());
    for (const auto& row : picture) {
        for (TColor c : row) {
            Rgb rgb{vesk::RedOf(c), vesk::GreenOf(c), vesk::BlueOf(c)};
            auto at = std::find_if(palette.begin(), palette.end(), [&](const Rgb& e) {
                return e.red == rgb.red && e.green == rgb.green && e.blue == rgb.blue;
            });
            if (at == palette.end()) {
                palette.push_back(rgb);
                // push_back may move the vector's storage and invalidate at, so the iterator is
                // taken afresh and points at the new last entry.
                at = palette.end() - 1;
            }
            frame.indices.push_back(static_cast<std::uint8_t>(at - palette.begin()));
        }
    }
    return frame;
}

// A two-frame animation that shows the same picture throughout: frame 1 repaints one pixel of
// frame 0 with its own colour, so any moment of playback shows exactly this picture.
std::string WriteSteadyAnimation(const std::string& name, const Picture& picture) {
    std::vector<Rgb> palette;
    GifFile file;
    file.width = static_cast<int>(picture[0].size());
    file.height = static_cast<int>(picture.size());
    GifFrame first = FrameOf(picture, palette);
    first.delayCentiseconds = 10;
    // Uses the same palette as the first frame. The colour of pixel (0, 0) is already entry 0
    // there, so this one-pixel frame gets index 0 and adds nothing.
    GifFrame second = FrameOf({{picture[0][0]}}, palette);
    second.delayCentiseconds = 10;
    // A GIF colour table has a power of two entries, at least 2, so the palette is padded up to
    // the next one: 1 colour gives 2, 3 give 4, 4 stay 4. No index refers to the added entries.
    std::size_t size = 2;
    while (size < palette.size()) {
        size *= 2;
    }
    palette.resize(size);
    file.globalPalette = palette;
    file.frames = {first, second};
    return vorlin::test::WriteTempFile(name, vorlin::test::EncodeGif(file));
}

// A one-frame file of the picture.
std::string WriteStill(const std::string& name, const Picture& picture) {
    std::vector<Rgb> palette;
    GifFile file;
    file.width = static_cast<int>(picture[0].size());
    file.height = static_cast<int>(picture.size());
    // FrameOf fills the palette, so this has to come before the padding below.
    file.frames = {FrameOf(picture, palette)};
    std::size_t size = 2;
    while (size < palette.size()) {
        size *= 2;
    }
    palette.resize(size);
    file.globalPalette = palette;
    return vorlin::test::WriteTempFile(name, vorlin::test::EncodeGif(file));
}

// Columns of white and red, each stripe wide.
Picture Stripes(int width, int height, int stripe) {
    Picture picture(height, std::vector<TColor>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The stripe number x / stripe decides the colour, even ones white. Stripes(20, 10, 5)
            // is white in columns 0 to 4 and 10 to 14, red in 5 to 9 and 15 to 19.
            picture[y][x] = kColors.at((x / stripe) % 2 == 0 ? 'W' : 'R');
        }
    }
    return picture;
}

// Pictures side by side from the top, on black below the lower ones.
Picture SideBySide(const std::vector<Picture>& pictures) {
    // The row is as high as its highest picture. A 40 x 30 picture beside a 20 x 10 one gives 60 x
    // 30, with black below the second from row 10 on.
    std::size_t height = 0;
    for (const Picture& p : pictures) {
        height = std::max(height, p.size());
    }
    Picture row(height);
    for (const Picture& p : pictures) {
        for (std::size_t y = 0; y < height; ++y) {
            if (y < p.size()) {
                row[y].insert(row[y].end(), p[y].begin(), p[y].end());
            } else {
                // The lower picture has no row y, so its width is taken from its first row; black
                // of that width keeps the later pictures in their columns.
                row[y].insert(row[y].end(), p[0].size(), kColors.at('K'));
            }
        }
    }
    return row;
}

// ---- vorlin-frames -----------------------------------------------------------------------

const std::vector<Rgb> kFramesPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// 4 x 3 on white: a 2 x 2 frame 0 at (1, 0); a 3 x 2 frame 1 at (0, 1) whose index 2 is
// transparent, restored to the background afterwards (disposal 2); a 1 x 1 frame 2 with a local
// palette at (3, 2), whose stored patch also covers the area that frame 1's disposal cleared.
GifFile LayeredFile() {
    // Background index 3 is white in kFramesPalette. The screen starts in that colour and frame
    // 1's area returns to it.
    GifFile file{.width = 4, .height = 3, .globalPalette = kFramesPalette, .backgroundIndex = 3};
    // The delay of 0 is here to test the default: FramesCases expects 100 ms for this frame in the
    // table.
    file.frames.push_back({.left = 1,
                           .top = 0,
                           .width = 2,
                           .height = 2,
                           .indices = {0, 1, 2, 0},
                           .delayCentiseconds = 0,
                           .disposal = 1});
    // Index 2 leaves what is below it. Row 1 is then kept, red, kept, and row 2 green, green,
    // kept, which turns "WBRW" into "WRRW" and "WWWW" into "GGWW".
    file.frames.push_back({.left = 0,
                           .top = 1,
                           .width = 3,
                           .height = 2,
                           .indices = {2, 0, 2, 1, 1, 2},
                           .delayCentiseconds = 7,
                           .disposal = 2,
                           .transparentIndex = 2});
    // Index 1 means (40, 50, 60) here, the letter D, and not the green that the global palette has
    // at 1. A tool that ignored the local palette would draw a green pixel.
    file.frames.push_back({.left = 3,
                           .top = 2,
                           .width = 1,
                           .height = 1,
                           .indices = {1},
                           .palette = {{10, 20, 30}, {40, 50, 60}},
                           .delayCentiseconds = 12,
                           .disposal = 3});
    return file;
}

// In the last picture rows 1 and 2 are white again up to column 2, where frame 1 was disposed of,
// and D is the new pixel; the blue that frame 0 drew at (1, 1) does not come back. Keep this below
// kColors: objects at namespace scope are initialised in the order they stand in, and Pic reads
// that map.
const std::vector<Picture> kLayeredPictures = {
    Pic({"WRGW", "WBRW", "WWWW"}),
    Pic({"WRGW", "WRRW", "GGWW"}),
    Pic({"WRGW", "WWWW", "WWWD"}),
};

// 100 x 2 white with a red 10 x 2 patch at (20, 0).
GifFile WideFile() {
    GifFile file{.width = 100, .height = 2, .globalPalette = kFramesPalette};
    // The parentheses make 200 bytes of value 3, one for each pixel of 100 x 2; braces would make
    // two bytes.
    file.frames.push_back({.width = 100, .height = 2, .indices = Bytes(200, 3)});
    file.frames.push_back({.left = 20, .width = 10, .height = 2, .indices = Bytes(20, 0)});
    return file;
}

// What the wide file shows at 70 x 2: frame 0 shrinks to 69 columns (100 times the double
// nearest 0.7 truncates to 69), so the last column keeps the black the surface started with;
// the patch lands at 13, 6 columns wide.
std::vector<Picture> WidePicturesAt70() {
    Picture first(2, std::vector<TColor>(70, kColors.at('W')));
    for (auto& row : first) {
        row[69] = kColors.at('K');
    }
    Picture second = first;
    for (auto& row : second) {
        // The same factor just below 0.7 takes the patch's left edge from 20 to 13 and its width
        // from 10 to 6. The end of the fill is exclusive, so columns 13 to 18 turn red.
        std::fill(row.begin() + 13, row.begin() + 19, kColors.at('R'));
    }
    return {first, second};
}

// A logical screen of 16384 x 5376 (252 MiB at 3 bytes per pixel) with four 1024 x 1024 images
// on a grid of 256: red, green (restored to the white background afterwards), blue, and green
// again in the bottom-right corner. Stored whole, as LoadGif stores them, its frames take the
// composite and frame 0 (504 MiB) and patches of 36 MiB, past the 512 MiB budget; composed one
// at a time they need little more than the composite.
GifFile LargeScreenFile() {
    GifFile file{
        .width = 16384, .height = 5376, .globalPalette = kFramesPalette, .backgroundIndex = 3};
    const auto square = [](int left, int top, std::uint8_t index, int disposal) {
        return GifFrame{.left = left,
                        .top = top,
                        .width = 1024,
                        .height = 1024,
                        .indices = Bytes(1024 * 1024, index),
                        .disposal = disposal};
    };
    // The arguments are left, top, palette index and disposal. Frame 2's stored patch must also
    // cover what frame 1's disposal clears, so it spans (4096, 2048) to (9216, 4096): 5120 x 2048
    // pixels, 30 of the 36 MiB. The last square ends exactly at 16384 x 5376.
    file.frames = {square(1024, 1024, 0, 1), square(4096, 2048, 1, 2), square(8192, 3072, 2, 1),
                   square(15360, 4352, 1, 1)};
    return file;
}

// What the large screen shows at 64 x 21, a 256th of its size: each image is a 4 x 4 block.
std::vector<Picture> LargeScreenPicturesAt64x21() {
    // Takes the picture by value and returns the changed copy, so first and third can each serve
    // as the base of two later pictures.
    const auto block = [](Picture picture, int left, int top, char color) {
        for (int y = top; y < top + 4; ++y) {
            std::fill(picture[y].begin() + left, picture[y].begin() + left + 4, kColors.at(color));
        }
        return picture;
    };
    const Picture first = block(Picture(21, std::vector<TColor>(64, kColors.at('W'))), 4, 4, 'R');
    // Built on first and not on the green picture, because frame 1 is cleared before frame 2 is
    // drawn. The positions are the file's divided by 256: 8192 / 256 = 32 and 3072 / 256 = 12.
    const Picture third = block(first, 32, 12, 'B');
    return {first, block(first, 16, 8, 'G'), third, block(third, 60, 17, 'G')};
}

struct FramesCase {
    std::string name;
    GifFile file;
    // Placed between the program and its two operands, the GIF and the output directory.
    std::vector<std::string> options;
    std::vector<Picture> pictures;
    std::vector<std::string> table;  // frames.tsv without its header
    // LoadGif refuses the file: its stored frames would pass the image-set budget.
    bool pastLoadGifBudget = false;
};

std::vector<FramesCase> FramesCases() {
    std::vector<Picture> doubled;
    for (const Picture& p : kLayeredPictures) {
        doubled.push_back(Enlarge(p, 2));
    }
    GifFile single{.width = 2, .height = 1, .globalPalette = kFramesPalette};
    single.frames.push_back({.width = 2, .height = 1, .indices = {0, 1}});
    // A table row is index, delay in ms, left, top, width, height and disposal of the area that
    // changed, not of the image in the file. In the first case frame 0 is listed as the whole 4 x
    // 3 screen, and frame 2, a single pixel at (3, 2), as 4 x 2 at (0, 1), because it is joined
    // with the 3 x 2 area that frame 1 cleared.
    return {
        {"layered frames with transparency",
         LayeredFile(),
         {},
         kLayeredPictures,
         {"0\t100\t0\t0\t4\t3\t1", "1\t70\t0\t1\t3\t2\t2", "2\t120\t0\t1\t4\t2\t3"}},
        {"scaled to twice the size",
         LayeredFile(),
         {"--size", "8x6"},
         doubled,
         {"0\t100\t0\t0\t8\t6\t1", "1\t70\t0\t2\t6\t4\t2", "2\t120\t0\t2\t8\t4\t3"}},
        {"scaled narrower, last column stays black",
         WideFile(),
         {"--size", "70x2"},
         WidePicturesAt70(),
         {"0\t100\t0\t0\t69\t2\t0", "1\t100\t13\t0\t6\t2\t0"}},
        {"single frame", single, {}, {Pic({"RG"})}, {"0\t100\t0\t0\t2\t1\t0"}},
        {"frames that LoadGif cannot store, shrunk",
         LargeScreenFile(),
         {"--size", "64x21"},
         LargeScreenPicturesAt64x21(),
         {"0\t100\t0\t0\t64\t21\t1", "1\t100\t16\t8\t4\t4\t2", "2\t100\t16\t8\t20\t8\t1",
          "3\t100\t60\t17\t4\t4\t1"},
         /*pastLoadGifBudget=*/true},
    };
}

TEST(FramesTool, WritesThePictureAfterEachFrameAndTheTable) {
    for (const FramesCase& c : FramesCases()) {
        SCOPED_TRACE(c.name);
        std::string gif =
            vorlin::test::WriteTempFile("frames.gif", vorlin::test::EncodeGif(c.file));
        vesk::TAnimatedImageSet stored;
        // Checks the case itself: the large file has to be one that LoadGif refuses, or it would
        // not show that the tool can do without storing the frames.
        EXPECT_EQ(vesk::LoadGif(gif.c_str(), stored), !c.pastLoadGifBudget)
            << "whether LoadGif stores the frames";
        // The out directory does not exist yet, so the tool has to create it, and what is found in
        // it afterwards comes from this run.
        std::string out = MakeTempDir("frames") + "/out";
        std::vector<std::string> args = {kFrames};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {gif, out});
        Output run = RunProgram(args);
        ASSERT_EQ(DescribeStatus(run.status), "exit code 0") << run.err;

        // Comparing whole sets of names catches a surplus or leftover file as well as a missing
        // picture.
        std::set<std::string> want = {"frames.tsv"}, have;
        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            want.insert(PngName(i));
        }
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            have.insert(entry.path().filename().string());
        }
        EXPECT_EQ(have, want) << "files in " << out;

        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            std::string why;
            std::optional<Picture> picture = ReadPng(out + "/" + PngName(i), why);
            ASSERT_TRUE(picture) << why;
            EXPECT_EQ(vorlin::test::Difference(*picture, c.pictures[i]), "") << "after frame " << i;
        }

        std::vector<std::string> table = Lines(ReadFile(out + "/frames.tsv"));
        // The next lines take table[0] and begin() + 1, which need at least the header line.
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0], "index\tdelay_ms\tleft\ttop\twidth\theight\tdisposal");
        EXPECT_EQ(std::vector<std::string>(table.begin() + 1, table.end()), c.table);
    }
}

// A netpbm picture as vorlin-frames writes it: P7 with WIDTH, HEIGHT, DEPTH 3, MAXVAL 255 and
// TUPLTYPE RGB, or P6 with width, height and 255; then the RGB bytes, exactly.
std::optional<Picture> ReadNetpbm(const std::string& path, const std::string& magic,
                                  std::string& why) {
    // Gives nullopt with the reason in why when the header or the size is not as expected. Words
    // are read with >>, so the header may be split by spaces or newlines.
    const std::string bytes = ReadFile(path);
    std::istringstream in(bytes);
    std::string word;
    in >> word;
    if (word != magic) {
        why = path + ": have magic '" + word + "', want " + magic;
        return std::nullopt;
    }
    int width = 0, height = 0, maxval = 0;
    if (magic == "P7") {
        int depth = 0;
        std::string tupltype;
        // The P7 fields may come in any order, each followed by its value. A header that breaks
        // off ends the loop through the failed stream without ENDHDR in word, and the test after
        // the loop refuses it.
        while (in >> word && word != "ENDHDR") {
            if (word == "WIDTH") {
                in >> width;
            } else if (word == "HEIGHT") {
                in >> height;
            } else if (word == "DEPTH") {
                in >> depth;
            } else if (word == "MAXVAL") {
                in >> maxval;
            } else if (word == "TUPLTYPE") {
                in >> tupltype;
            }
        }
        if (word != "ENDHDR" || depth != 3 || tupltype != "RGB") {
            why = path + ": want DEPTH 3, TUPLTYPE RGB and ENDHDR";
            return std::nullopt;
        }
    } else {
        in >> width >> height >> maxval;
    }
    in.get();  // the one whitespace byte before the pixels
    // The offset of the first pixel byte. On a failed stream tellg gives -1, which becomes a huge
    // number here, so the condition below tests the stream before it subtracts.
    const auto start = static_cast<std::size_t>(in.tellg());
    // The pixel data must fill the rest of the file exactly: 37 x 5 needs 3 * 37 * 5 = 555 bytes.
    // Missing bytes and trailing ones are both refused.
    if (!in || maxval != 255 || width <= 0 || height <= 0 ||
        bytes.size() - start != 3 * static_cast<std::size_t>(width) * height) {
        // min keeps the count in the message at 0 when start lies past the end or comes from the
        // failed tellg.
        why = path + ": a header of " + std::to_string(width) + "x" + std::to_string(height) +
              ", maxval " + std::to_string(maxval) + " and " +
              std::to_string(bytes.size() - std::min(start, bytes.size())) + " pixel bytes";
        return std::nullopt;
    }
    Picture picture(height, std::vector<TColor>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Read as unsigned bytes, since a plain char may be signed and would turn 255 into -1.
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + start +
                            (static_cast<std::size_t>(y) * width + x) * 3;
            picture[y][x] = MakeColor(p[0], p[1], p[2]);
        }
    }
    return picture;
}

// Every output format, compression level and thread count writes the same pictures, one file
// per frame numbered in order and nothing else, from a file with more frames than threads and
// buffers, so that pictures finish encoding out of order.
TEST(FramesTool, EveryOutputSettingWritesThePictures) {
    constexpr int kWidth = 37, kHeight = 5, kCount = 24;
    GifFile file{.width = kWidth, .height = kHeight, .globalPalette = kFramesPalette};
    std::vector<Picture> pictures;
    // A fixed seed gives the same pictures in every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int k = 0; k < kCount; ++k) {
        // Each frame covers the whole screen, so the expected picture after it is the frame itself
        // and needs nothing from earlier ones.
        GifFrame frame{.width = kWidth, .height = kHeight, .delayCentiseconds = 2};
        Picture picture(kHeight, std::vector<TColor>(kWidth));
        for (int i = 0; i < kWidth * kHeight; ++i) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every
            // platform. Higher bits are used because the low bits of such a generator repeat
            // quickly. Five of the seven remainders take the run colour (i / 5 + k) % 4: pixel 12
            // of frame 1 then gets (2 + 1) % 4 = 3, white.
            seed = seed * 1103515245u + 12345u;
            // Runs of a colour, as pictures have, with changes that differ per frame.
            const auto index = static_cast<std::uint8_t>((seed >> 16) % 7 < 5 ? (i / 5 + k) % 4
                                                                              : (seed >> 20) % 4);
            frame.indices.push_back(index);
            const Rgb& c = kFramesPalette[index];
            // The flat pixel number is split into row and column: pixel 40 is row 1, column 3.
            picture[i / kWidth][i % kWidth] = MakeColor(c.red, c.green, c.blue);
        }
        file.frames.push_back(frame);
        pictures.push_back(picture);
    }
    const std::string gif =
        vorlin::test::WriteTempFile("outputs.gif", vorlin::test::EncodeGif(file));
    struct Case {
        std::vector<std::string> options;
        std::string extension;
    } cases[] = {
        {{}, "png"},
        {{"--compression", "0"}, "png"},
        {{"--compression", "9", "--threads", "3"}, "png"},
        {{"--threads", "1"}, "png"},
        {{"--threads", "5"}, "png"},
        {{"--format", "png", "--threads", "2"}, "png"},
        {{"--format", "pam"}, "pam"},
        {{"--format", "ppm", "--threads", "4"}, "ppm"},
        {{"--format", "pam", "--threads", "1", "--size", "37x5"}, "pam"},
    };
    // One list of expected pictures serves the whole table, because the settings change how a
    // picture is stored and not what it shows; the case with --size names the file's own 37 x 5.
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& option : c.options) {
            name += option + " ";
        }
        SCOPED_TRACE(name);
        const std::string out = MakeTempDir("frames-outputs") + "/out";
        std::vector<std::string> args = {kFrames};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {gif, out});
        const Output run = RunProgram(args);
        ASSERT_EQ(DescribeStatus(run.status), "exit code 0") << run.err;
        std::set<std::string> want = {"frames.tsv"}, have;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            // The first four characters of PngName are the number without .png, which holds for
            // indices below 10000.
            want.insert(PngName(i).substr(0, 4) + "." + c.extension);
        }
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            have.insert(entry.path().filename().string());
        }
        ASSERT_EQ(have, want) << "files in " << out;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::string path = out + "/" + PngName(i).substr(0, 4) + "." + c.extension;
            std::string why;
            const std::optional<Picture> picture = c.extension == "png" ? ReadPng(path, why)
                                                   : c.extension == "pam"
                                                       ? ReadNetpbm(path, "P7", why)
                                                       : ReadNetpbm(path, "P6", why);
            ASSERT_TRUE(picture) << why;
            EXPECT_EQ(vorlin::test::Difference(*picture, pictures[i]), "") << "after frame " << i;
        }
        // The header and one row for each frame, 25 lines here.
        EXPECT_EQ(Lines(ReadFile(out + "/frames.tsv")).size(), pictures.size() + 1);
    }
}

// A picture that cannot be written (its name is taken by a directory) fails the run with a
// message naming it, on one thread and on several; the pictures before it are complete.
TEST(FramesTool, FailsWhenAPictureCannotBeWritten) {
    GifFile file{.width = 3, .height = 2, .globalPalette = kFramesPalette};
    for (int k = 0; k < 12; ++k) {
        // Solid frames whose colour follows k % 4, so a picture stored under a wrong number shows
        // the wrong colour unless it is off by a multiple of four.
        file.frames.push_back({.width = 3, .height = 2, .indices = Bytes(6, k % 4)});
    }
    const std::string gif =
        vorlin::test::WriteTempFile("blocked.gif", vorlin::test::EncodeGif(file));
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        // This directory exists before the run, unlike in the tests above, because the obstacle
        // has to be in it first.
        const std::string out = MakeTempDir("frames-blocked");
        ASSERT_TRUE(std::filesystem::create_directory(out + "/0005.png"));
        const Output run = RunProgram({kFrames, "--threads", threads, gif, out});
        EXPECT_EQ(DescribeStatus(run.status), "exit code 1");
        EXPECT_NE(run.err.find("0005.png"), std::string::npos) << run.err;
        // Pictures after 0005 are not looked at: with several threads some of them may be finished
        // before the failure is noticed.
        for (int i = 0; i < 5; ++i) {
            std::string why;
            const std::optional<Picture> picture = ReadPng(out + "/" + PngName(i), why);
            ASSERT_TRUE(picture) << why;
            const Rgb& c = kFramesPalette[i % 4];
            EXPECT_EQ(vorlin::test::Difference(
                          *picture,
                          Picture(2, std::vector<TColor>(3, MakeColor(c.red, c.green, c.blue)))),
                      "")
                << "picture " << i;
        }
    }
}

TEST(FramesTool, RefusesWhatItCannotRead) {
    std::string text = vorlin::test::WriteTempFile("text.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string out = MakeTempDir("frames-refused") + "/out";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // 1 stands for input that cannot be read, 2 for a wrong command line. The cases with bad
        // options pass the text file, which would give 1 by itself, so their 2 shows that the
        // options are checked before the file.
        int wantCode;
    } cases[] = {
        {"missing file", {kFrames, out + "-missing.gif", out}, 1},
        {"not a GIF", {kFrames, text, out}, 1},
        {"one operand", {kFrames, text}, 2},
        {"bad size", {kFrames, "--size", "0x5", text, out}, 2},
        {"unknown format", {kFrames, "--format", "gif", text, out}, 2},
        {"compression past 9", {kFrames, "--compression", "10", text, out}, 2},
        {"no threads", {kFrames, "--threads", "0", text, out}, 2},
    };
    for (const Case& c : cases) {
        Output run = RunProgram(c.args);
        EXPECT_EQ(DescribeStatus(run.status), "exit code " + std::to_string(c.wantCode))
            << c.name << ": " << run.err;
        EXPECT_FALSE(run.err.empty()) << c.name;
    }
}

// ---- vorlin-play refusals ----------------------------------------------------------------

// Every file that cannot be played gets one line: the program, the file and the library's
// sentence for the probe's status; the others are not played. A one-frame file plays (see the
// window and terminal tests).
TEST(PlayTool, RefusesWithOneLineSayingWhy) {
    const std::string dir = MakeTempDir("play-refused");
    // A directory with a .gif name: it exists, so the expected status is a read error and not a
    // missing file.
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/folder.gif"));
    GifFile single{.width = 2, .height = 1, .globalPalette = kFramesPalette};
    single.frames.push_back({.width = 2, .height = 1, .indices = {0, 1}});
    const std::string good =
        vorlin::test::WriteTempFile("refused-good.gif", vorlin::test::EncodeGif(single));
    // Has a logical screen and a palette but no frame, and is encoded for the no-image case below.
    GifFile empty{.width = 2, .height = 1, .globalPalette = kFramesPalette};
    struct Refused {
        std::string path;
        std::int32_t status;
    };
    const Refused missing = {dir + "/missing.gif", VORLIN_ERROR_NOT_FOUND};
    const Refused folder = {dir + "/folder.gif", VORLIN_ERROR_READ};
    const Refused text = {vorlin::test::WriteTempFile("text.gif", Bytes{'G', 'I', 'X', '8'}),
                          VORLIN_ERROR_NOT_GIF};
    const Refused stub = {
        vorlin::test::WriteTempFile("stub.gif", Bytes{'G', 'I', 'F', '8', '9', 'a'}),
        VORLIN_ERROR_NOT_GIF};
    const Refused noImage = {
        vorlin::test::WriteTempFile("no-image.gif", vorlin::test::EncodeGif(empty)),
        VORLIN_ERROR_NO_FRAME};
    struct Case {
        std::string name;
        std::vector<std::string> files;  // in command-line order
        std::vector<Refused> refused;    // in the order the lines come
    } cases[] = {
        {"missing file", {missing.path}, {missing}},
        {"a folder", {folder.path}, {folder}},
        {"not a GIF", {text.path}, {text}},
        {"GIF signature and nothing else", {stub.path}, {stub}},
        {"a logical screen and no image", {noImage.path}, {noImage}},
        {"a bad file after a good one", {good, text.path}, {text}},
        {"two bad files around a good one", {missing.path, good, noImage.path}, {missing, noImage}},
    };
    for (const Case& c : cases) {
        // With the logical size read from the file, and with --size.
        for (const std::string mode : {"--terminal", "--size"}) {
            SCOPED_TRACE(c.name + " " + mode);
            std::vector<std::string> args = {kPlay, mode};
            if (mode == "--size") {
                args.push_back("10x10");
            }
            args.insert(args.end(), c.files.begin(), c.files.end());
            // Without these variables a run does not pick up the desktop that the tests are
            // started from.
            Output run = RunProgram(args, {{"DISPLAY", std::nullopt},
                                           {"WAYLAND_DISPLAY", std::nullopt},
                                           {"SDL_VIDEODRIVER", std::nullopt}});
            EXPECT_EQ(DescribeStatus(run.status), "exit code 1");
            std::vector<std::string> want;
            for (const Refused& r : c.refused) {
                // The sentence is taken from the library at run time, so the test follows its
                // wording and checks just the form of the line and the choice of status.
                want.push_back("vorlin-play: " + r.path + ": " + vorlin_status_text(r.status));
            }
            // Compares the whole of stderr, so a line about the good file, or a second line about
            // a bad one, fails too.
            EXPECT_EQ(Lines(run.err), want);
            // Playing in a terminal would write to stdout, so an empty output shows that the good
            // file beside a bad one was not played.
            EXPECT_EQ(run.out, "");
        }
    }
}

// ---- vorlin-play in a window -------------------------------------------------------------

// An Xvfb server on a display number it picks itself (-displayfd).
class XServer {
  public:
    bool Start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        // Xvfb writes the number it chose to the inherited end of the pipe. Depth 24 shows colours
        // unchanged, which the exact comparison needs. With -noreset the server does not start
        // over when its last client leaves, as can happen between two screenshots.
        bool started = server_.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                      "320x240x24", "-nolisten", "tcp", "-noreset"},
                                     {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        struct pollfd pfd = {fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        // The number may come in pieces, so reading goes on to the newline: a "1" on its own could
        // be the start of "10". The one-second slices of poll let the deadline be checked while
        // nothing arrives.
        while (started && number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            if (::poll(&pfd, 1, 1000) > 0) {
                char buffer[16];
                ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                // The parent's write end is closed above, so an Xvfb that ends early shows up here
                // as end of file and the loop stops long before the limit.
                if (n <= 0) {
                    break;
                }
                number.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            return false;
        }
        display_ = ":";
        display_ += number.substr(0, number.find('\n'));
        return true;
    }
    ~XServer() {
        // SIGTERM gives the server a chance to remove its lock file and socket. If it has not
        // ended within the limit, the Child destructor kills it.
        server_.Signal(SIGTERM);
        server_.WaitFor(kStartLimit);
    }
    const std::string& Display() const { return display_; }

  private:
    Child server_;
    std::string display_;
};

std::optional<Picture> Screenshot(const std::string& display) {
    // Takes the whole root window as a binary PPM on standard output, with no file in between. A
    // failed or incomplete shot gives nullopt, which ScreenShows treats as not there yet and tries
    // again.
    Output shot =
        RunProgram({"import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"});
    // sscanf returns 3 for the three numbers, because %n is not counted; it stores the header's
    // length in consumed.
    int width = 0, height = 0, maxValue = 0, consumed = 0;
    if (shot.status != 0 ||
        std::sscanf(shot.out.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) !=
            3 ||
        maxValue != 255) {
        return std::nullopt;
    }
    std::size_t at = static_cast<std::size_t>(consumed) + 1;  // one whitespace byte
    // Checked before the loop, which reads three bytes per pixel without looking at the end.
    if (shot.out.size() < at + static_cast<std::size_t>(width) * height * 3) {
        return std::nullopt;
    }
    Picture picture(height, std::vector<TColor>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, at += 3) {
            picture[y][x] = MakeColor(static_cast<std::uint8_t>(shot.out[at]),
                                      static_cast<std::uint8_t>(shot.out[at + 1]),
                                      static_cast<std::uint8_t>(shot.out[at + 2]));
        }
    }
    return picture;
}

// Tries each position where the picture fits whole, since the tests do not fix where the window is
// placed. A match may also lie inside something larger: the middle 40 x 30 of 80 x 60 quadrants
// looks just like 40 x 30 quadrants. Both pictures must have at least one row.
bool Contains(const Picture& screen, const Picture& want) {
    const int w = static_cast<int>(want[0].size()), h = static_cast<int>(want.size());
    for (int y = 0; y + h <= static_cast<int>(screen.size()); ++y) {
        for (int x = 0; x + w <= static_cast<int>(screen[0].size()); ++x) {
            bool match = true;
            for (int j = 0; j < h && match; ++j) {
                match = std::equal(want[j].begin(), want[j].end(), screen[y + j].begin() + x);
            }
            if (match) {
                return true;
            }
        }
    }
    return false;
}

// Polls screenshots until one shows want exactly, somewhere on the screen.
bool ScreenShows(const std::string& display, const Picture& want) {
    return PollUntil(
        [&] {
            std::optional<Picture> screen = Screenshot(display);
            return screen && Contains(*screen, want);
        },
        kStartLimit);
}

#ifdef VORLIN_TEST_X11
// The player's top-level window, found by its title.
class PlayerWindow {
  public:
    explicit PlayerWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~PlayerWindow() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool Find() {
        // The search is repeated because the window appears some time after the player starts. The
        // condition stores what it finds, so window_ is set when this returns true; Resize and
        // PressKey need that.
        return display_ != nullptr &&
               PollUntil([&] { return (window_ = Search()) != 0; }, kStartLimit);
    }
    void Resize(int width, int height) {
        XResizeWindow(display_, window_, width, height);
        // Xlib collects requests in a buffer, and without the flush this one could stay there
        // while the test waits for its effect.
        XFlush(display_);
    }
    void PressKey(KeySym key) {
        // A press followed by its release, as a real key gives.
        for (int type : {KeyPress, KeyRelease}) {
            XEvent event;
            std::memset(&event, 0, sizeof event);
            event.xkey.type = type;
            event.xkey.display = display_;
            event.xkey.window = window_;
            event.xkey.root = DefaultRootWindow(display_);
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(display_, key);
            // The event is sent straight to the window, so it arrives without the window having
            // the keyboard focus.
            XSendEvent(display_, window_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       &event);
        }
        XFlush(display_);
    }

  private:
    Window Search() {
        Window root = DefaultRootWindow(display_), parent = 0, found = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Lists the direct children of the root window. No window manager runs on this server to
        // wrap the player's window in a frame, so it is among them.
        if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                // 11 is the length of "vorlin-play", so the title may go on after the program's
                // name.
                if (std::strncmp(name, "vorlin-play", 11) == 0) {
                    found = children[i];
                }
                // XFetchName and XQueryTree allocate what they return, and the caller has to free
                // it.
                XFree(name);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    ::Display* display_;
    Window window_ = 0;
};
#endif

class PlayWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing tool skips the test, while a server that is installed but does not start fails
        // it. In both cases the test body does not run.
        if (!HaveProgram("Xvfb") || !HaveProgram("import")) {
            GTEST_SKIP() << "needs Xvfb and ImageMagick's import";
        }
        ASSERT_TRUE(server_.Start()) << "Xvfb did not report a display";
    }
    EnvChanges Env() const {
        EnvChanges env = {{"DISPLAY", server_.Display()},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"SDL_VIDEODRIVER", std::nullopt},
                          // SDL's software renderer on a plain X11 framebuffer draws without
                          // the GL driver, whose uninstrumented worker threads the thread
                          // sanitizer would report races in.
                          {"SDL_RENDER_DRIVER", "software"},
                          {"SDL_FRAMEBUFFER_ACCELERATION", "0"}};
        // SDL and the system libraries it loads (D-Bus, X, the GL driver) keep allocations past
        // SDL_Quit; the player's own leaks are checked by the terminal and refusal tests.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Options that the caller set are kept and the leak setting comes last, where it overrides
        // an earlier one.
        env.emplace_back("ASAN_OPTIONS",
                         std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        return env;
    }
    // A fresh server for each test. As a member of the fixture it outlives the player and the
    // window connection, which are local to the test bodies.
    XServer server_;
};

TEST_F(PlayWindow, ShowsTheFrameAtTheLogicalSizeAndRescalesOnResize) {
    const Picture picture = Quadrants(40, 30);
    std::string gif = WriteSteadyAnimation("window.gif", picture);
    Child player;
    ASSERT_TRUE(player.Start({kPlay, gif}, Env()));
    EXPECT_TRUE(ScreenShows(server_.Display(), picture)) << "the 40 x 30 frame never showed";
#ifdef VORLIN_TEST_X11
    PlayerWindow window(server_.Display());
    ASSERT_TRUE(window.Find()) << "no window titled vorlin-play";
    // Exactly twice 40 x 30, so the scaled frame can be compared with plain pixel doubling.
    window.Resize(80, 60);
    EXPECT_TRUE(ScreenShows(server_.Display(), Enlarge(picture, 2)))
        << "after resizing to 80 x 60, the frame scaled to it never showed";
    window.PressKey(XK_q);
    std::optional<int> status = player.WaitFor(kStartLimit);
    ASSERT_TRUE(status) << "q did not end the player";
#else
    player.Signal(SIGTERM);
    std::optional<int> status = player.WaitFor(kStartLimit);
    ASSERT_TRUE(status) << "SIGTERM did not end the player";
#endif
    EXPECT_EQ(DescribeStatus(*status), "exit code 0");
}

TEST_F(PlayWindow, SizeOptionScalesTheView) {
    const Picture picture = Quadrants(40, 30);
    std::string gif = WriteSteadyAnimation("window-size.gif", picture);
    Child player;
    ASSERT_TRUE(player.Start({kPlay, "--size", "120x90", gif}, Env()));
    EXPECT_TRUE(ScreenShows(server_.Display(), Enlarge(picture, 3)))
        << "the frame scaled to 120 x 90 never showed";
    player.Signal(SIGTERM);
    std::optional<int> status = player.WaitFor(kStartLimit);
    ASSERT_TRUE(status) << "SIGTERM did not end the player";
    // Code 0 means that the player caught SIGTERM and closed down in order; without a handler the
    // text would name the signal.
    EXPECT_EQ(DescribeStatus(*status), "exit code 0");
}

// Two files, the second a one-frame file, play side by side in one window; resized, the row
// keeps its aspect ratio (a wider window leaves black beside it) and is composed at the new
// size, growing and shrinking.
TEST_F(PlayWindow, PlaysFilesSideBySideAndKeepsTheirAspectOnResize) {
    const Picture moving = Quadrants(40, 30);
    // The stripes make the size certain: smaller quadrants can be found inside larger ones, but
    // stripes 5 wide do not occur among stripes 10 wide, so the step that shrinks the row cannot
    // pass on the old picture.
    const Picture still = Stripes(20, 10, 5);
    const std::string first = WriteSteadyAnimation("side-moving.gif", moving);
    const std::string second = WriteStill("side-still.gif", still);
    const Picture row = SideBySide({moving, still});
    Child player;
    ASSERT_TRUE(player.Start({kPlay, first, second}, Env()));
    EXPECT_TRUE(ScreenShows(server_.Display(), row)) << "the 60 x 30 row never showed";
#ifdef VORLIN_TEST_X11
    PlayerWindow window(server_.Display());
    ASSERT_TRUE(window.Find()) << "no window titled vorlin-play";
    struct Step {
        int width, height;
        int factor;  // the row's size in the window, times its own; each step's differs
    } steps[] = {{120, 60, 2}, {60, 30, 1}, {150, 60, 2}, {180, 90, 3}, {120, 100, 2}};
    // The factor is the smaller of width / 60 and height / 30, whole in these steps. 150 x 60
    // gives min(2.5, 2) = 2, a row of 120 x 60 with 30 columns left black; 120 x 100 gives 2
    // again, with 40 rows left over.
    for (const Step& step : steps) {
        window.Resize(step.width, step.height);
        EXPECT_TRUE(ScreenShows(server_.Display(), Enlarge(row, step.factor)))
            << "in a window of " << step.width << " x " << step.height << ", the row at "
            << step.factor << " times its size never showed";
    }
    window.PressKey(XK_q);
    std::optional<int> status = player.WaitFor(kStartLimit);
    ASSERT_TRUE(status) << "q did not end the player";
#else
    player.Signal(SIGTERM);
    std::optional<int> status = player.WaitFor(kStartLimit);
    ASSERT_TRUE(status) << "SIGTERM did not end the player";
#endif
    EXPECT_EQ(DescribeStatus(*status), "exit code 0");
}

// ---- vorlin-play in a terminal -----------------------------------------------------------

// A tmux server of its own, with one 80 x 24 pane.
class Tmux {
  public:
    // A socket in the test's own directory keeps this server apart from one the user may be
    // running.
    explicit Tmux(const std::string& dir) : socket_(dir + "/tmux") {}
    // Ends the server and with it the pane, where cat is still waiting after the player has gone.
    ~Tmux() { RunProgram({"tmux", "-S", socket_, "kill-server"}); }
    bool Start(const std::string& command) {
        // An empty configuration file keeps the user's settings out, and -d starts the session
        // without a terminal attached, so the size comes from -x and -y.
        Output run = RunProgram({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d",
                                 "-x", "80", "-y", "24", command});
        return run.status == 0;
    }
    std::string Capture(bool escapes) {
        std::vector<std::string> args = {"tmux", "-S", socket_, "capture-pane", "-p"};
        if (escapes) {
            // Keeps the colour sequences in the captured text, which ParseScreen needs; without it
            // the capture is plain characters.
            args.push_back("-e");
        }
        return RunProgram(args).out;
    }
    std::string Format(const std::string& format) {
        std::string out = RunProgram({"tmux", "-S", socket_, "display-message", "-p", format}).out;
        // Drops the newline after the answer so that it can be compared directly.
        return out.substr(0, out.find('\n'));
    }
    void Resize(int columns, int rows) {
        RunProgram({"tmux", "-S", socket_, "resize-window", "-x", std::to_string(columns), "-y",
                    std::to_string(rows)});
    }
    void SendKeys(const std::string& keys) {
        // tmux reads the text as key names, so "q" is a letter and "C-c" is Control-C.
        RunProgram({"tmux", "-S", socket_, "send-keys", keys});
    }

  private:
    std::string socket_;
};

struct Cell {
    std::string text;
    int foreground = -1;  // 0xRRGGBB, or -1 for the default colour
    int background = -1;
};

// The cells of a capture-pane -e screen: SGR colours followed by characters.
std::vector<std::vector<Cell>> ParseScreen(const std::string& capture) {
    std::vector<std::vector<Cell>> screen;
    // Kept across lines, since a colour stays in force until a later sequence changes it, even
    // when the line ends in between.
    int foreground = -1, background = -1;
    for (const std::string& line : Lines(capture)) {
        std::vector<Cell> row;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
                // Finds the letter that ends the sequence. Those ending in m set colours; the
                // others are skipped without taking up a cell.
                std::size_t end = line.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
                if (end == std::string::npos) {
                    break;
                }
                if (line[end] == 'm') {
                    std::vector<int> p;
                    std::istringstream params(line.substr(i + 2, end - i - 2));
                    std::string item;
                    while (std::getline(params, item, ';')) {
                        p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
                    }
                    // A sequence without parameters, as in ESC [ m, means the same as 0, a reset
                    // of both colours.
                    if (p.empty()) {
                        p.push_back(0);
                    }
                    // Walks the parameters, as one sequence can set several things. In
                    // 38;2;255;0;0 the 38 picks the foreground and 2 announces red, green and
                    // blue, giving 0xFF0000; k then skips the four values used, so they are not
                    // read as codes of their own.
                    for (std::size_t k = 0; k < p.size(); ++k) {
                        if (p[k] == 0) {
                            foreground = background = -1;
                        } else if (p[k] == 39) {
                            foreground = -1;
                        } else if (p[k] == 49) {
                            background = -1;
                        } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() &&
                                   p[k + 1] == 2) {
                            int rgb = (p[k + 2] << 16) | (p[k + 3] << 8) | p[k + 4];
                            (p[k] == 38 ? foreground : background) = rgb;
                            k += 4;
                        } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() &&
                                   p[k + 1] == 5) {
                            (p[k] == 38 ? foreground : background) = -2 - p[k + 2];
                            // A colour from the terminal's palette is stored as -2 minus its
                            // number. That is neither -1 nor a value RgbOf can give, so such a
                            // cell does not pass for an exact colour.
                            k += 2;
                        }
                    }
                }
                i = end + 1;
                continue;
            }
            // One UTF-8 character.
            std::size_t length = 1;
            // The lead byte tells how many bytes the character has: 0xE2, which starts the half
            // block, gives 3. Each character becomes one cell.
            unsigned char lead = static_cast<unsigned char>(line[i]);
            if (lead >= 0xF0) {
                length = 4;
            } else if (lead >= 0xE0) {
                length = 3;
            } else if (lead >= 0xC0) {
                length = 2;
            }
            row.push_back({line.substr(i, length), foreground, background});
            i += length;
        }
        screen.push_back(row);
    }
    return screen;
}

// Puts the channels in the order Cell uses, whatever TColor's own layout is: red (255, 0, 0)
// becomes 0xFF0000.
int RgbOf(TColor c) {
    return (vesk::RedOf(c) << 16) | (vesk::GreenOf(c) << 8) | vesk::BlueOf(c);
}

// The UTF-8 bytes of the upper half block. Its foreground colours the upper pixel of a cell and
// its background the lower one, so a cell shows two rows of the picture.
const std::string kUpperHalf = "\xE2\x96\x80";

// The first difference between the screen and a picture drawn in half blocks with its top-left
// cell at (originColumn, originRow), "" when they agree; no other cell holds a half block.
std::string HalfBlockDifference(const std::vector<std::vector<Cell>>& screen, const Picture& want,
                                int originColumn, int originRow) {
    // Rounds up: a picture 5 pixels high takes 3 rows, and the last of them has just an upper
    // pixel.
    const int rows = static_cast<int>(want.size() + 1) / 2;
    const int columns = static_cast<int>(want[0].size());
    for (int r = 0; r < static_cast<int>(screen.size()); ++r) {
        const auto& line = screen[r];
        const bool insideRow = r >= originRow && r < originRow + rows;
        if (insideRow && static_cast<int>(line.size()) < originColumn + columns) {
            return "row " + std::to_string(r) + ": have " + std::to_string(line.size()) +
                   " cells, want " + std::to_string(originColumn + columns);
        }
        for (int x = 0; x < static_cast<int>(line.size()); ++x) {
            std::ostringstream where;
            where << "cell (" << x << ", " << r << ")";
            if (!insideRow || x < originColumn || x >= originColumn + columns) {
                // Other text may stand outside the picture, but a half block there would be left
                // over from a picture of another size or place.
                if (line[x].text == kUpperHalf) {
                    return where.str() + ": a half block outside the picture";
                }
                continue;
            }
            // With the origin at row 2, screen row 3 shows picture rows 2 and 3. When an odd
            // height leaves no lower pixel, the background is expected to be the default, -1.
            const std::size_t topRow = 2 * static_cast<std::size_t>(r - originRow);
            const int top = RgbOf(want[topRow][x - originColumn]);
            const int bottom =
                topRow + 1 < want.size() ? RgbOf(want[topRow + 1][x - originColumn]) : -1;
            if (line[x].text != kUpperHalf || line[x].foreground != top ||
                line[x].background != bottom) {
                std::ostringstream out;
                out << where.str() << ": have '" << line[x].text << "' fg " << std::hex
                    << line[x].foreground << " bg " << line[x].background << ", want '▀' fg " << top
                    << " bg " << bottom;
                return out.str();
            }
        }
    }
    return "";
}

TEST(PlayTerminal, DrawsHalfBlocksFittedToTheTerminalAndRestoresIt) {
    if (!HaveProgram("tmux")) {
        GTEST_SKIP() << "needs tmux";
    }
    // 16 x 8 in an 80 x 24 terminal (80 x 48 half-block pixels) is enlarged 5 times to 80 x 40:
    // 20 rows, centred from row 2.
    const Picture picture = Quadrants(16, 8);
    const std::string gif = WriteSteadyAnimation("terminal.gif", picture);
    struct Case {
        // The key that ends the player. 130 is 128 + 2, the code by which shells report an end
        // through SIGINT.
        std::string key;
        std::string wantStatus;  // as the shell reports it
    } cases[] = {{"q", "0"}, {"C-c", "130"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("quit with " + c.key);
        const std::string dir = MakeTempDir("terminal");
        // The trap lets the shell outlive Control-C and go on to write the status, while the
        // player still gets the default action for the signal. The status is written under another
        // name and moved last, so once the test sees it, it is complete and the terminal modes are
        // saved too. cat keeps the pane open for the checks that follow.
        std::ofstream(dir + "/run.sh")
            << "trap : INT\n"
            << "printf 'before the player\\n'\n"
            << "stty -g > '" << dir << "/before'\n"
            << "unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER\n"
            << "'" << kPlay << "' --terminal '" << gif << "' 2> '" << dir << "/stderr'\n"
            << "echo $? > '" << dir << "/status.tmp'\n"
            << "stty -g > '" << dir << "/after'\n"
            << "mv '" << dir << "/status.tmp' '" << dir << "/status'\n"
            << "exec cat\n";
        // The temporary stream above is closed at the end of its statement, so the script is
        // complete on disk before tmux runs it.
        Tmux tmux(dir);
        ASSERT_TRUE(tmux.Start("sh " + dir + "/run.sh"));

        // Outside the lambda, so that after a timeout the failure message shows the last mismatch.
        std::string difference = "nothing captured";
        auto shows = [&](const Picture& want, int column, int row) {
            return PollUntil(
                [&] {
                    difference =
                        HalfBlockDifference(ParseScreen(tmux.Capture(true)), want, column, row);
                    return difference.empty();
                },
                kStartLimit);
        };
        EXPECT_TRUE(shows(Enlarge(picture, 5), 0, 2)) << difference;
        // At 40 x 24 (40 x 48 pixels) the picture is reopened twice enlarged, 32 x 16: 8 rows
        // from row 8, columns 4 to 35.
        tmux.Resize(40, 24);
        EXPECT_TRUE(shows(Enlarge(picture, 2), 4, 8)) << "after resizing: " << difference;
        EXPECT_EQ(tmux.Format("#{alternate_on} #{cursor_flag}"), "1 0")
            << "alternate screen on, cursor hidden while playing";

        tmux.SendKeys(c.key);
        const std::string statusPath = dir + "/status";
        // Nothing after this can be judged without the player's end, hence the assertion.
        ASSERT_TRUE(PollUntil([&] { return ::access(statusPath.c_str(), F_OK) == 0; }, kStartLimit))
            << "the player did not end; stderr: " << ReadFile(dir + "/stderr");
        EXPECT_EQ(Lines(ReadFile(statusPath)), std::vector<std::string>{c.wantStatus});
        // stty -g prints the terminal settings as one line, so equal texts mean that the player
        // put back what it changed.
        EXPECT_EQ(ReadFile(dir + "/after"), ReadFile(dir + "/before")) << "terminal modes";
        EXPECT_EQ(ReadFile(dir + "/stderr"), "");
        EXPECT_EQ(tmux.Format("#{alternate_on} #{cursor_flag}"), "0 1")
            << "main screen back, cursor visible";
        // The line printed before the start is at the top again, so the player drew on the
        // alternate screen and left the main one as it was.
        EXPECT_EQ(Lines(tmux.Capture(false)).at(0), "before the player");
    }
}

// Two files, the second a one-frame file, side by side in the terminal: the 24 x 8 row in an
// 80 x 24 terminal (80 x 48 half-block pixels) is enlarged 3 times to 72 x 24, 12 rows from
// row 6, columns 4 to 75; then the terminal grows.
TEST(PlayTerminal, PlaysFilesSideBySide) {
    if (!HaveProgram("tmux")) {
        GTEST_SKIP() << "needs tmux";
    }
    const Picture moving = Quadrants(16, 8);
    const Picture still = Stripes(8, 4, 2);
    const std::string first = WriteSteadyAnimation("terminal-moving.gif", moving);
    const std::string second = WriteStill("terminal-still.gif", still);
    const std::string dir = MakeTempDir("terminal-side");
    // No --terminal here: with the display variables unset the player has to choose the terminal
    // by itself. No trap either, as this test ends the player with q and no signal reaches the
    // shell.
    std::ofstream(dir + "/run.sh")
        << "unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER\n"
        << "'" << kPlay << "' '" << first << "' '" << second << "' 2> '" << dir << "/stderr'\n"
        << "echo $? > '" << dir << "/status.tmp'\n"
        << "mv '" << dir << "/status.tmp' '" << dir << "/status'\n"
        << "exec cat\n";
    Tmux tmux(dir);
    ASSERT_TRUE(tmux.Start("sh " + dir + "/run.sh"));
    // 24 x 8 pixels: the 16 x 8 quadrants, then the 8 x 4 stripes with black below them.
    const Picture row = SideBySide({moving, still});
    std::string difference = "nothing captured";
    auto shows = [&](const Picture& want, int column, int line) {
        return PollUntil(
            [&] {
                difference =
                    HalfBlockDifference(ParseScreen(tmux.Capture(true)), want, column, line);
                return difference.empty();
            },
            kStartLimit);
    };
    EXPECT_TRUE(shows(Enlarge(row, 3), 4, 6)) << difference;
    // At 120 x 40 (120 x 80 pixels) the row is enlarged 5 times, to 120 x 40: 20 rows from row
    // 10, wider than the surface made for the first terminal, so the views move to a larger one.
    tmux.Resize(120, 40);
    // The factor is min(120 / 24, 80 / 8) = 5, so the full width is used from column 0, and the 20
    // rows leave 10 above and 10 below.
    EXPECT_TRUE(shows(Enlarge(row, 5), 0, 10)) << "after growing: " << difference;
    tmux.SendKeys("q");
    const std::string statusPath = dir + "/status";
    ASSERT_TRUE(PollUntil([&] { return ::access(statusPath.c_str(), F_OK) == 0; }, kStartLimit))
        << "the player did not end; stderr: " << ReadFile(dir + "/stderr");
    EXPECT_EQ(Lines(ReadFile(statusPath)), std::vector<std::string>{"0"});
    EXPECT_EQ(ReadFile(dir + "/stderr"), "");
}

}  // namespace

// Vorlin.dll drawing into a real window, under Wine on an X server of the test's own
// (with-xvfb.sh): the host's device context is GetDC(hwnd), its UI thread pumps messages while
// the playback thread draws, and what the window shows is read back from the screen
// (GetDC(NULL) + BitBlt into a DIB section), as a user would see it. The same reading drives
// vorlin-play.exe.
//
// What the screen should show is worked out with the library's own classes: LoadGif, Scale to
// the client size, then frames 0 to i drawn in order onto a black picture (as playback draws
// them). Each picture read back must equal one of those exactly; the frames advance one at a
// time, so seeing the pictures follow each other in order around the loop twice shows that
// the frames are drawn in order and whole.
//
// The screen gives no event when a frame arrives, so waits poll it, bounded by generous
// deadlines; the fixture shows each frame for 400 ms. A check that nothing is drawn any more needs
// a span of time: a witness process plays a view of its own into a memory DC and waits until it
// has seen three frames change, while this process keeps pumping messages.
//
//   window_test DLL FIXTURE-DIRECTORY CASE [PROGRAM]
//
// Cases: plays, busy (with the child cases busy-close and busy-unload), player, player-refuses,
// player-dialog, player-restore (PROGRAM is vorlin-play.exe for the player cases), host-restore
// (PROGRAM is the window host of the Windows documentation), views (the host API's views in
// several windows), witness. Exit code 0 when every check holds.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/GifEncoder.h"
#include "vesk/Graphics/ANIMATION.h"
#include "vorlin.h"

namespace {

using Picture = std::vector<std::uint32_t>;  // 0x00RRGGBB, top row first

constexpr DWORD kDeadlineMs = 60000;
constexpr int kLoopsInOrder = 2;

std::string dllPath;
std::string fixtureDirectory;
std::string exePath;
int failures = 0;

void Fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fputs("FAILED: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(arguments);
    ++failures;
}

[[noreturn]] void Abort(const char* what) {
    Fail("%s", what);
    ExitProcess(1);
}

std::string Fixture(const std::string& name) {
    return fixtureDirectory + "\\" + name;
}

// ---- the fixture and what it looks like ----

// 40 x 20, four frames of 400 ms, disposal none: frame 0 red left half and blue right half; a
// green 12 x 8 patch at (8,4); a yellow 16 x 8 patch at (20,10) whose left column is transparent;
// a white 10 x 10 patch at the origin. The loop restarts with frame 0, which covers everything.
vorlin::test::Bytes WindowGif(int delayCentiseconds = 40) {
    using vorlin::test::GifFrame;
    const std::vector<vorlin::test::Rgb> palette = {
        {255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}, {}, {}};
    vorlin::test::GifFile file{.width = 40, .height = 20, .globalPalette = palette};
    auto solid = [delayCentiseconds](int left, int top, int width, int height, std::uint8_t index) {
        GifFrame frame{.left = left, .top = top, .width = width, .height = height};
        frame.indices.assign(static_cast<std::size_t>(width * height), index);
        frame.delayCentiseconds = delayCentiseconds;
        return frame;
    };
    GifFrame first = solid(0, 0, 40, 20, 0);
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            first.indices[static_cast<std::size_t>(y * 40 + x)] = 1;
        }
    }
    GifFrame third = solid(20, 10, 16, 8, 3);
    third.transparentIndex = 5;
    for (int y = 0; y < 8; ++y) {
        third.indices[static_cast<std::size_t>(y * 16)] = 5;
    }
    file.frames = {first, solid(8, 4, 12, 8, 2), third, solid(0, 0, 10, 10, 4)};
    return vorlin::test::EncodeGif(file);
}

std::string WriteWindowGif(const char* name, int delayCentiseconds = 40) {
    const std::string path = Fixture(name);
    const vorlin::test::Bytes bytes = WindowGif(delayCentiseconds);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        Abort("cannot write the window fixture");
    }
    return path;
}

// The pictures that playback of path at width x height shows, after frame 0, 1, ...
std::vector<Picture> ComposedPictures(const std::string& path, std::int32_t width,
                                      std::int32_t height) {
    vesk::TAnimatedImageSet set;
    if (!vesk::LoadGif(path.c_str(), set)) {
        Abort("LoadGif of the fixture failed");
    }
    vesk::Scale(set, width, height);
    vesk::TBitmap screen;
    screen.SetPixelFormat(vesk::TPixelFormat::Bit24);
    screen.SetSize(width, height);
    screen.Canvas().SetBrushColor(vesk::MakeColor(0, 0, 0));
    screen.Canvas().FillRect({0, 0, width, height});
    vesk::TAnimatedImageSetPainter painter;
    painter.Open(&set, &screen.Canvas());
    std::vector<Picture> pictures;
    for (std::int32_t i = 0; i < painter.Count(); ++i) {
        painter.Draw(static_cast<std::uint32_t>(i), 0, 0);
        Picture picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::int32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = screen.ScanLine(y);
            for (std::int32_t x = 0; x < width; ++x) {
                picture[static_cast<std::size_t>(y * width + x)] =
                    std::uint32_t{row[3 * x + 2]} << 16 | std::uint32_t{row[3 * x + 1]} << 8 |
                    row[3 * x];
            }
        }
        pictures.push_back(std::move(picture));
    }
    painter.Close();
    return pictures;
}

// ---- the screen ----

// Handles what is posted and sent to this thread's windows, waiting at most ms for it.
void Pump(DWORD ms) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The client area of window as the screen shows it.
Picture Grab(HWND window, std::int32_t width, std::int32_t height) {
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (screen == nullptr || memory == nullptr || bitmap == nullptr) {
        Abort("cannot read the screen");
    }
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    Picture picture(static_cast<const std::uint32_t*>(bits),
                    static_cast<const std::uint32_t*>(bits) + width * height);
    for (std::uint32_t& pixel : picture) {
        pixel &= 0xFFFFFF;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

void ClientSize(HWND window, std::int32_t* width, std::int32_t* height) {
    RECT client;
    GetClientRect(window, &client);
    *width = client.right;
    *height = client.bottom;
}

int Match(const Picture& picture, const std::vector<Picture>& pictures) {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (picture == pictures[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Waits until the screen has shown the pictures one after another, each the one after the last
// (around the loop), kLoopsInOrder times around. A picture that matches none (a frame caught
// half drawn) is passed over; a step out of order starts the count again, so a frame the poll
// missed on a loaded machine costs time but no failure, while frames drawn out of order or
// wrong never complete the count.
void ExpectFramesInOrder(HWND window, const std::vector<Picture>& pictures, const char* what) {
    std::int32_t width, height;
    ClientSize(window, &width, &height);
    const int want = kLoopsInOrder * static_cast<int>(pictures.size());
    int last = -1;
    int inOrder = 0;
    std::string seen;
    const DWORD start = GetTickCount();
    while (inOrder < want) {
        if (GetTickCount() - start > kDeadlineMs) {
            Fail("%s: %d steps in order within %lu ms, want %d; pictures seen: %s", what, inOrder,
                 kDeadlineMs, want, seen.c_str());
            return;
        }
        Pump(10);
        const int index = Match(Grab(window, width, height), pictures);
        if (index < 0 || index == last) {
            continue;
        }
        if (seen.size() < 400) {
            seen += std::to_string(index) + " ";
        }
        inOrder =
            last >= 0 && index == (last + 1) % static_cast<int>(pictures.size()) ? inOrder + 1 : 0;
        last = index;
    }
}

// Pumps messages until done() holds, looking every 10 ms; false at the deadline.
template <typename Done>
bool PumpUntil(Done done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > kDeadlineMs) {
            return false;
        }
        Pump(10);
    }
    return true;
}

// Waits until the screen shows one of pictures; false at the deadline.
bool WaitForAnyPicture(HWND window, const std::vector<Picture>& pictures) {
    std::int32_t width, height;
    ClientSize(window, &width, &height);
    return PumpUntil([&] { return Match(Grab(window, width, height), pictures) >= 0; });
}

// What the window shows once what was drawn has reached the screen: two reads in a row agree.
Picture Settled(HWND window) {
    std::int32_t width, height;
    ClientSize(window, &width, &height);
    Picture last = Grab(window, width, height);
    const DWORD start = GetTickCount();
    for (;;) {
        Pump(20);
        Picture now = Grab(window, width, height);
        if (now == last) {
            return now;
        }
        if (GetTickCount() - start > kDeadlineMs) {
            Fail("the window does not stop changing");
            return now;
        }
        last = std::move(now);
    }
}

// ---- processes ----

// Starts command; the process handle, or nullptr.
HANDLE Start(const std::string& command) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Waits for process while pumping messages; its exit code, or 99 when it was terminated at the
// deadline.
DWORD Finish(HANDLE process) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &process, FALSE, 50, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) {
            break;
        }
        Pump(0);
        if (GetTickCount() - start > kDeadlineMs) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, INFINITE);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

DWORD RunThisProgram(const char* childCase) {
    HANDLE process =
        Start("\"" + exePath + "\" \"" + dllPath + "\" \"" + fixtureDirectory + "\" " + childCase);
    if (process == nullptr) {
        Abort("cannot start a child process");
    }
    return Finish(process);
}

// A span of time in which a view of this process, if still playing, would draw; this process
// pumps messages meanwhile, so that what is drawn reaches the screen.
void Witness(const char* what) {
    if (RunThisProgram("witness") != 0) {
        Fail("%s: the witness process failed", what);
    }
}

// ---- the library ----

struct Library {
    HMODULE module = nullptr;
    // The types of the header's declarations: a mismatch of convention or arguments with the
    // DLL shows in the calls below.
    decltype(&::IsGif) isGif = nullptr;
    decltype(&::OpenVorlin) open = nullptr;
    decltype(&::CloseVorlin) close = nullptr;
};

Library Load() {
    Library library;
    library.module = LoadLibraryA(dllPath.c_str());
    if (library.module == nullptr) {
        Abort("cannot load the DLL");
    }
    library.isGif = reinterpret_cast<decltype(&::IsGif)>(
        reinterpret_cast<void*>(GetProcAddress(library.module, "IsGif")));
    library.open = reinterpret_cast<decltype(&::OpenVorlin)>(
        reinterpret_cast<void*>(GetProcAddress(library.module, "OpenVorlin")));
    library.close = reinterpret_cast<decltype(&::CloseVorlin)>(
        reinterpret_cast<void*>(GetProcAddress(library.module, "CloseVorlin")));
    if (library.isGif == nullptr || library.open == nullptr || library.close == nullptr) {
        Abort("the DLL lacks one of its exports");
    }
    return library;
}

// ---- a window of the test's own ----

// Paints nothing: what the library drew stays, and a repaint cannot hide a change.
LRESULT CALLBACK QuietWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND NewWindow(std::int32_t width, std::int32_t height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = QuietWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "VorlinWindowTest";
        registered = RegisterClassA(&windowClass) != 0;
    }
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_POPUP, FALSE);
    HWND window =
        CreateWindowExA(WS_EX_TOPMOST, "VorlinWindowTest", "window test", WS_POPUP | WS_VISIBLE, 40,
                        40, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                        GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) {
        Abort("cannot create a window");
    }
    std::int32_t haveWidth, haveHeight;
    ClientSize(window, &haveWidth, &haveHeight);
    if (haveWidth != width || haveHeight != height) {
        Fail("window client: have %dx%d, want %dx%d", haveWidth, haveHeight, width, height);
    }
    Pump(0);
    return window;
}

// ---- the cases ----

// Frames into GetDC(hwnd) at the fixture's own size and scaled up and down: they follow each
// other in order, each exactly the composed picture; after CloseVorlin the window stays as it
// was while time passes. Then into a child window placed inside another.
void CasePlays() {
    const std::string gif = WriteWindowGif("window-plays.gif");
    const struct { std::int32_t width, height; } kSizes[] = {{40, 20}, {100, 50}, {30, 45}};
    Library library = Load();
    for (const auto& size : kSizes) {
        char what[64];
        std::snprintf(what, sizeof what, "%dx%d", size.width, size.height);
        const std::vector<Picture> pictures = ComposedPictures(gif, size.width, size.height);
        HWND window = NewWindow(size.width, size.height);
        HDC dc = GetDC(window);
        if (!library.open(dc, 0, 0, size.width, size.height, gif.c_str())) {
            Fail("%s: OpenVorlin returned false", what);
        } else {
            ExpectFramesInOrder(window, pictures, what);
        }
        library.close();
        const Picture closed = Settled(window);
        Witness(what);
        Pump(0);
        if (Settled(window) != closed) {
            Fail("%s: the window changed after CloseVorlin", what);
        }
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    // A host places the area inside a window with a child window of the area's size: the frames
    // are drawn from the child's origin, into the child, and nothing else of the window changes.
    {
        const char* what = "a child window at (25,15)";
        const std::vector<Picture> pictures = ComposedPictures(gif, 40, 20);
        HWND parent = NewWindow(80, 50);
        HWND child = CreateWindowExA(0, "VorlinWindowTest", "", WS_CHILD | WS_VISIBLE, 25, 15, 40,
                                     20, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (child == nullptr) {
            Abort("cannot create a child window");
        }
        const Picture before = Settled(parent);
        HDC dc = GetDC(child);
        if (!library.open(dc, 0, 0, 40, 20, gif.c_str())) {
            Fail("%s: OpenVorlin returned false", what);
        } else {
            ExpectFramesInOrder(child, pictures, what);
        }
        library.close();
        const Picture after = Settled(parent);
        for (std::int32_t y = 0; y < 50; ++y) {
            for (std::int32_t x = 0; x < 80; ++x) {
                const bool inChild = x >= 25 && x < 65 && y >= 15 && y < 35;
                const std::size_t at = static_cast<std::size_t>(y * 80 + x);
                if (!inChild && after[at] != before[at]) {
                    Fail("%s: pixel (%d,%d) of the window outside the child changed", what, x, y);
                    y = 50;
                    break;
                }
            }
        }
        ReleaseDC(child, dc);
        DestroyWindow(parent);
    }
    FreeLibrary(library.module);
}

// The UI thread stops pumping messages while the view draws into its window, and while another
// thread waits in SendMessage for it; then it closes the view (or unloads the library) without
// pumping. Each row runs in a child process, so that a deadlock ends at the deadline as a failure.
void CaseBusy() {
    for (const char* child : {"busy-close", "busy-unload"}) {
        const DWORD code = RunThisProgram(child);
        if (code != 0) {
            Fail("%s: have exit code %lu, want 0 (99: it hung)", child, code);
        }
    }
}

DWORD WINAPI SendToWindow(LPVOID window) {
    SendMessageA(static_cast<HWND>(window), WM_NULL, 0, 0);
    return 0;
}

void CaseBusyChild(bool unload) {
    const std::string gif = WriteWindowGif(unload ? "window-busy-unload.gif" : "window-busy.gif");
    const std::vector<Picture> pictures = ComposedPictures(gif, 80, 40);
    Library library = Load();
    HWND window = NewWindow(80, 40);
    HDC dc = GetDC(window);
    if (!library.open(dc, 0, 0, 80, 40, gif.c_str()) || !WaitForAnyPicture(window, pictures)) {
        Abort("the view does not play");
    }
    HANDLE sender = CreateThread(nullptr, 0, SendToWindow, window, 0, nullptr);
    // Busy: no messages for longer than a frame lasts, while the playback thread draws on.
    Sleep(1000);
    if (unload) {
        FreeLibrary(library.module);
    } else {
        library.close();
    }
    const Picture closed = Settled(window);
    if (WaitForSingleObject(sender, kDeadlineMs) != WAIT_OBJECT_0) {
        Fail("SendMessage to the window did not return once the UI thread pumped again");
    }
    CloseHandle(sender);
    Witness(unload ? "after FreeLibrary" : "after CloseVorlin");
    if (Settled(window) != closed) {
        Fail("the window changed after %s", unload ? "FreeLibrary" : "CloseVorlin");
    }
    if (!unload) {
        FreeLibrary(library.module);
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

// The witness: a view of its own in a memory DC, seen changing three times.
void CaseWitness() {
    Library library = Load();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 20;
    info.bmiHeader.biHeight = -10;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bitmap);
    auto* pixels = static_cast<volatile std::uint32_t*>(bits);
    pixels[0] = 0x123456;
    if (!library.open(dc, 0, 0, 20, 10, Fixture("slow-other.gif").c_str())) {
        Abort("witness: OpenVorlin(slow-other.gif) returned false");
    }
    std::uint32_t last = 0x123456;
    int changes = 0;
    const DWORD start = GetTickCount();
    while (changes < 3) {
        if (GetTickCount() - start > kDeadlineMs) {
            Abort("witness: the view does not play");
        }
        Sleep(5);
        GdiFlush();
        const std::uint32_t now = pixels[0] & 0xFFFFFF;
        if (now != last) {
            ++changes;
            last = now;
        }
    }
    library.close();
    FreeLibrary(library.module);
}

// ---- vorlin-play.exe ----

std::string FullPath(const char* path) {
    char full[MAX_PATH];
    if (GetFullPathNameA(path, sizeof full, full, nullptr) == 0) {
        Abort("cannot resolve a path");
    }
    return full;
}

// What the shell hands a window that files are dropped on: a DROPFILES block and the
// double-terminated list of paths, in memory of the process that owns the window (fixed memory,
// so the handle is its address).
HDROP DropOf(HANDLE process, const std::vector<std::string>& paths) {
    std::vector<char> block(sizeof(DROPFILES), '\0');
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    std::memcpy(block.data(), &header, sizeof header);
    for (const std::string& path : paths) {
        const std::string full = FullPath(path.c_str());
        block.insert(block.end(), full.begin(), full.end());
        block.push_back('\0');
    }
    block.push_back('\0');
    void* remote =
        VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr ||
        !WriteProcessMemory(process, remote, block.data(), block.size(), nullptr)) {
        Abort("cannot write a dropped file's name into the player");
    }
    return static_cast<HDROP>(remote);
}

std::string playerPath;

struct FoundWindow {
    DWORD process;
    const char* className;
    HWND window;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM parameter) {
    auto* found = reinterpret_cast<FoundWindow*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[64] = "";
    GetClassNameA(window, className, sizeof className);
    if (process == found->process && IsWindowVisible(window) &&
        std::strcmp(className, found->className) == 0) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window of class className that process shows; nullptr at the deadline
// or when the process has ended.
HWND WaitForWindow(HANDLE process, const char* className) {
    FoundWindow found = {GetProcessId(process), className, nullptr};
    const DWORD start = GetTickCount();
    while (found.window == nullptr && GetTickCount() - start < kDeadlineMs &&
           WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        Pump(20);
        EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&found));
    }
    return found.window;
}

// Waits until the player's window shows one of the pictures that picturesAt gives for its client
// size, which the player may still be changing (it fits the window to new files). Failing, says
// where the window differs from the closest of them.
void ExpectShowsOneOf(
    HWND window, const char* what,
    const std::function<std::vector<Picture>(std::int32_t, std::int32_t)>& picturesAt) {
    std::int32_t width = -1, height = -1;
    std::vector<Picture> pictures;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kDeadlineMs) {
        Pump(10);
        std::int32_t nowWidth, nowHeight;
        ClientSize(window, &nowWidth, &nowHeight);
        if (nowWidth != width || nowHeight != height) {
            width = nowWidth;
            height = nowHeight;
            pictures = picturesAt(width, height);
        }
        if (Match(Grab(window, width, height), pictures) >= 0) {
            return;
        }
    }
    const Picture have = Grab(window, width, height);
    std::size_t fewest = have.size() + 1, at = 0, closest = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::size_t differ = 0, first = 0;
        for (std::size_t k = 0; k < have.size(); ++k) {
            if (have[k] != pictures[i][k] && differ++ == 0) {
                first = k;
            }
        }
        if (differ < fewest) {
            fewest = differ;
            at = first;
            closest = i;
        }
    }
    Fail(
        "%s: the window (%dx%d) never showed a composed frame; the closest picture differs in "
        "%zu pixels, first at (%zu, %zu): have %06x, want %06x",
        what, width, height, fewest, width > 0 ? at % static_cast<std::size_t>(width) : 0,
        width > 0 ? at / static_cast<std::size_t>(width) : 0, at < have.size() ? have[at] : 0u,
        pictures.empty() || at >= pictures[closest].size() ? 0u : pictures[closest][at]);
}

// Waits until the player's window shows one of gif's pictures composed at its client size.
void ExpectShows(HWND window, const std::string& gif, const char* what) {
    ExpectShowsOneOf(window, what, [&](std::int32_t width, std::int32_t height) {
        return ComposedPictures(gif, width, height);
    });
}

// The logical screen of a GIF file, from its header.
void LogicalScreen(const std::string& path, std::int32_t* width, std::int32_t* height) {
    unsigned char header[10] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fread(header, 1, sizeof header, file) != sizeof header) {
        Abort("cannot read a fixture's header");
    }
    std::fclose(file);
    *width = header[6] | header[7] << 8;
    *height = header[8] | header[9] << 8;
}

// What the player shows for files side by side in a client area of width x height: the row of
// their logical screens stretched to it, each file composed at its part (its edges the row's
// scaled, its height scaled alike, from the top), black below the lower ones; every combination
// of their pictures.
std::vector<Picture> RowPictures(const std::vector<std::string>& gifs, std::int32_t width,
                                 std::int32_t height) {
    std::vector<std::int32_t> widths, heights;
    std::int64_t rowWidth = 0, rowHeight = 0;
    for (const std::string& gif : gifs) {
        std::int32_t w, h;
        LogicalScreen(gif, &w, &h);
        widths.push_back(w);
        heights.push_back(h);
        rowWidth += w;
        rowHeight = std::max<std::int64_t>(rowHeight, h);
    }
    std::vector<Picture> rows = {
        Picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0)};
    std::int64_t before = 0;
    for (std::size_t i = 0; i < gifs.size(); ++i) {
        const std::int64_t after = before + widths[i];
        const auto left = static_cast<std::int32_t>(before * width / rowWidth);
        const auto right = static_cast<std::int32_t>(after * width / rowWidth);
        const auto bottom =
            static_cast<std::int32_t>(heights[i] * std::int64_t{height} / rowHeight);
        before = after;
        std::vector<Picture> combined;
        for (const Picture& part : ComposedPictures(gifs[i], right - left, bottom)) {
            for (Picture picture : rows) {
                for (std::int32_t y = 0; y < bottom; ++y) {
                    std::copy_n(part.begin() + y * (right - left), right - left,
                                picture.begin() + y * width + left);
                }
                combined.push_back(std::move(picture));
            }
        }
        rows = std::move(combined);
    }
    return rows;
}

// Waits until the window's title holds text; false at the deadline.
bool WaitForTitle(HWND window, const char* text) {
    return PumpUntil([&] {
        char title[512] = "";
        GetWindowTextA(window, title, sizeof title);
        return std::strstr(title, text) != nullptr;
    });
}

// Gives window a client area of width x height.
void SetClientSize(HWND window, std::int32_t width, std::int32_t height) {
    RECT frame = {0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

// Waits until the player's window shows one of the row's pictures at its client size.
void ExpectShowsRow(HWND window, const std::vector<std::string>& gifs, const char* what) {
    ExpectShowsOneOf(window, what, [&](std::int32_t width, std::int32_t height) {
        return RowPictures(gifs, width, height);
    });
}

std::wstring WideOf(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

// Starts command, a Unicode command line; the process handle, or nullptr.
HANDLE StartWide(const std::wstring& command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Covers the client area of window with a white window of this process until the screen shows
// the cover, then takes the cover away.
void CoverAndUncover(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    HWND cover = NewWindow(client.right, client.bottom);
    SetWindowPos(cover, HWND_TOPMOST, origin.x, origin.y, 0, 0, SWP_NOSIZE);
    HDC dc = GetDC(cover);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(cover, dc);
    const Picture covered = Settled(window);
    if (std::any_of(covered.begin(), covered.end(),
                    [](std::uint32_t pixel) { return pixel != 0xFFFFFF; })) {
        Fail("the cover did not hide the window");
    }
    DestroyWindow(cover);
}

// Started on the fixture under a Unicode name, the player shows its frames at the window's size,
// again after a resize (the view moved and resized to the new size), after being covered by
// another window, and files dropped on it: another animation, a one-frame file, and two files,
// which play side by side; Escape ends it with exit code 0.
void CasePlayer() {
    const std::string gif = WriteWindowGif("window-player.gif");
    const std::string other = Fixture("slow.gif");
    // The player is started on a copy of the fixture whose name no ANSI code page holds.
    const std::wstring unicodeName = L"window-pl\u00e5y-\u0444\u0430\u0439\u043b-\u540d\u524d.gif";
    const std::wstring unicodeGif = WideOf(fixtureDirectory) + L"\\" + unicodeName;
    if (!CopyFileW(WideOf(gif).c_str(), unicodeGif.c_str(), FALSE)) {
        Abort("cannot copy the fixture to a Unicode name");
    }
    HANDLE process = StartWide(L"\"" + WideOf(playerPath) + L"\" \"" + unicodeGif + L"\"");
    if (process == nullptr) {
        Abort("cannot start the player");
    }
    HWND window = WaitForWindow(process, "VorlinPlayWindow");
    if (window == nullptr) {
        TerminateProcess(process, 99);
        Abort("the player shows no window");
    }
    ExpectShows(window, gif, "started on a file of a Unicode name");
    {
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        if (std::wcsstr(title, unicodeName.c_str()) == nullptr) {
            Fail("the title does not name the file in Unicode");
        }
    }
    RECT frame;
    GetWindowRect(window, &frame);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + 70,
                 frame.bottom - frame.top + 35, SWP_NOMOVE | SWP_NOZORDER);
    ExpectShows(window, gif, "resized");
    // However small it is made, the window keeps a client area of at least 160 x 120 pixels; the
    // fixture's 40 x 20 screen is shown scaled up to it.
    SetWindowPos(window, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER);
    {
        std::int32_t width, height;
        ClientSize(window, &width, &height);
        if (width < 160 || height < 120) {
            Fail("made small: the client area is %dx%d, want at least 160x120", width, height);
        }
    }
    ExpectShows(window, gif, "made small");
    CoverAndUncover(window);
    ExpectShows(window, gif, "uncovered");
    if (!other.empty()) {
        PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(process, {other})), 0);
        ExpectShows(window, other, "another file dropped");
    }
    // A one-frame file is shown; two files dropped together play side by side.
    const std::string one = Fixture("one.gif");
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(process, {one})), 0);
    ExpectShows(window, one, "a one-frame file dropped");
    // Two files dropped together play side by side, stretched to the window: the 60 x 20 row of
    // the 40 x 20 fixture and the 20 x 10 one in client areas of 180 x 120 and 240 x 160 (sizes
    // whose parts are whole multiples, so that every column of a part is painted). The window is
    // resized once the player has taken the files (its title names both), since it sizes the
    // window to them.
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(process, {gif, one})), 0);
    if (!WaitForTitle(window, "window-player.gif, one.gif")) {
        Fail("two files dropped: the title never named both");
    }
    SetClientSize(window, 180, 120);
    ExpectShowsRow(window, {gif, one}, "two files dropped, at 180 x 120");
    SetClientSize(window, 240, 160);
    ExpectShowsRow(window, {gif, one}, "two files, resized to 240 x 160");
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    const DWORD code = Finish(process);
    if (code != 0) {
        Fail("after Escape: have exit code %lu, want 0 (99: it did not end)", code);
    }
}

BOOL CALLBACK FindFileNameField(HWND child, LPARAM found) {
    char className[16] = "";
    GetClassNameA(child, className, sizeof className);
    if (std::strcmp(className, "Edit") == 0 && IsWindowVisible(child)) {
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
    }
    return TRUE;
}

// Started without a file, the player asks for one with the Open dialog: the file name typed
// into it plays.
void CasePlayerDialog() {
    const std::string gif = FullPath(WriteWindowGif("window-dialog.gif").c_str());
    HANDLE process = Start("\"" + playerPath + "\"");
    if (process == nullptr) {
        Abort("cannot start the player");
    }
    HWND dialog = WaitForWindow(process, "#32770");
    if (dialog == nullptr) {
        TerminateProcess(process, 99);
        Abort("the player shows no Open dialog");
    }
    HWND edit = nullptr;
    EnumChildWindows(dialog, FindFileNameField, reinterpret_cast<LPARAM>(&edit));
    if (edit == nullptr) {
        TerminateProcess(process, 99);
        Abort("the Open dialog has no file name field");
    }
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(gif.c_str()));
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    HWND window = WaitForWindow(process, "VorlinPlayWindow");
    if (window == nullptr) {
        TerminateProcess(process, 99);
        Abort("the player shows no window after the Open dialog");
    }
    ExpectShows(window, gif, "chosen in the Open dialog");
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    const DWORD code = Finish(process);
    if (code != 0) {
        Fail("after Escape: have exit code %lu, want 0 (99: it did not end)", code);
    }
}

// Under Wine, what the library's threads draw into a window reaches the screen late, or in part,
// until the thread that owns the window next waits for messages; a program idle in GetMessage
// waits again only once it has been sent something. So the reads below first post the window a
// message that it ignores, and the screen shows what has been drawn (Windows shows it at once).
// This cannot make a picture appear that was not drawn.
Picture GrabDrawn(HWND window, std::int32_t width, std::int32_t height) {
    PostMessageA(window, WM_NULL, 0, 0);
    Pump(10);
    return Grab(window, width, height);
}

// Waits until window is minimised (iconic) or, with iconic false, not; false at the deadline.
bool WaitForIconic(HWND window, bool iconic) {
    return PumpUntil([&] { return (IsIconic(window) != FALSE) == iconic; });
}

// Minimised and restored, the window of class className that program shows for a GIF named on its
// command line shows at once the whole picture of the frame due at the restore (or of the next one,
// should that become due meanwhile). The fixture's frames last 2.5 s. The reference is the moment
// the screen shows a frame follow the one before it; the window is then minimised while two more
// frames become due, and restored a quarter into the second one's time. Nothing drawn while it is
// minimised reaches the window, so a program that did not repaint would show the picture from
// before (the reference's or the next) with the frames drawn since the restore on top, which make
// up neither of the two pictures wanted until the loop comes round to the due frame again, six
// frames after the reference; the window must show one of them within four. The reference is never
// frame 1: the frame after the one due would then be frame 0, which covers the whole picture and so
// would make up the next picture without a repaint. An attempt in which this process was held up so
// long that the restore came late is made again.
void ExpectRestoredShowsDue(const std::string& program, const char* className) {
    constexpr int kDelayCentiseconds = 250;
    constexpr DWORD kFrameMs = kDelayCentiseconds * 10;
    constexpr int kAttempts = 3;
    const std::string gif = WriteWindowGif("window-restore.gif", kDelayCentiseconds);
    HANDLE process = Start("\"" + program + "\" \"" + gif + "\"");
    if (process == nullptr) {
        Abort("cannot start the program");
    }
    HWND window = WaitForWindow(process, className);
    if (window == nullptr) {
        TerminateProcess(process, 99);
        Abort("the program shows no window");
    }
    // The window has its size before it is shown.
    std::int32_t width, height;
    ClientSize(window, &width, &height);
    const std::vector<Picture> pictures = ComposedPictures(gif, width, height);
    const int count = static_cast<int>(pictures.size());
    bool done = false;
    for (int attempt = 0; attempt < kAttempts && !done && failures == 0; ++attempt) {
        int shown = -1, reference = -1;
        DWORD referenceAt = 0;
        const DWORD start = GetTickCount();
        while (reference < 0 && failures == 0) {
            if (GetTickCount() - start > kDeadlineMs) {
                Fail(shown < 0 ? "the window (%dx%d) never showed a composed frame"
                               : "the window (%dx%d) never showed a frame follow the "
                                 "one before it",
                     width, height);
                break;
            }
            const int now = Match(GrabDrawn(window, width, height), pictures);
            if (now >= 0 && shown >= 0 && now == (shown + 1) % count && now != 1) {
                reference = now;
                referenceAt = GetTickCount();
            }
            if (now >= 0) {
                shown = now;
            }
        }
        if (reference < 0) {
            break;
        }
        ShowWindow(window, SW_MINIMIZE);
        if (!WaitForIconic(window, true)) {
            Fail("after SW_MINIMIZE the window is not iconic");
            break;
        }
        const DWORD restoreAfter = 2 * kFrameMs + kFrameMs / 4;
        for (DWORD passed; (passed = GetTickCount() - referenceAt) < restoreAfter;) {
            Pump(restoreAfter - passed);
        }
        const DWORD restoredAt = GetTickCount() - referenceAt;
        ShowWindow(window, SW_RESTORE);
        if (!WaitForIconic(window, false)) {
            Fail("after SW_RESTORE the window is still iconic");
            break;
        }
        {
            std::int32_t nowWidth, nowHeight;
            ClientSize(window, &nowWidth, &nowHeight);
            if (nowWidth != width || nowHeight != height) {
                Fail("restored: the client area is %dx%d, want %dx%d as before", nowWidth,
                     nowHeight, width, height);
                break;
            }
        }
        if (restoredAt > 2 * kFrameMs + 3 * kFrameMs / 4) {
            continue;  // too late for the frame due to be told from its neighbours
        }
        const int due = (reference + 2) % count, next = (reference + 3) % count;
        std::string seen;
        int last = -2;
        bool shows = false;
        while (!shows && GetTickCount() - referenceAt < static_cast<DWORD>(count) * kFrameMs) {
            const int now = Match(GrabDrawn(window, width, height), pictures);
            shows = now == due || now == next;
            if (now != last && seen.size() < 200) {
                seen += (now < 0 ? std::string("none") : std::to_string(now)) + " ";
            }
            last = now;
        }
        if (!shows) {
            Fail(
                "restored %lu ms after frame %d appeared: the window never showed frame %d's "
                "picture or frame %d's within %lu ms of that; pictures seen: %s",
                restoredAt, reference, due, next, static_cast<DWORD>(count) * kFrameMs,
                seen.c_str());
        }
        done = true;
    }
    if (!done && failures == 0) {
        Fail("in %d attempts the window was never restored in time: this process was held up",
             kAttempts);
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
    const DWORD code = Finish(process);
    if (code != 0) {
        Fail("after WM_CLOSE: have exit code %lu, want 0 (99: it did not end)", code);
    }
}

BOOL CALLBACK PressOk(HWND window, LPARAM) {
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM text) {
    char className[16] = "";
    GetClassNameA(child, className, sizeof className);
    if (_stricmp(className, "Static") == 0) {
        char buffer[4096] = "";
        GetWindowTextA(child, buffer, sizeof buffer);
        *reinterpret_cast<std::string*>(text) += buffer;
    }
    return TRUE;
}

// Files that cannot be played: the player shows one message box that names each with the
// library's sentence for its status and, once it is answered, ends with exit code 1. A one-frame
// file plays (the player case).
void CasePlayerRefuses() {
    Library library = Load();
    const auto statusText = reinterpret_cast<decltype(&::vorlin_status_text)>(
        reinterpret_cast<void*>(GetProcAddress(library.module, "vorlin_status_text")));
    if (statusText == nullptr) {
        Abort("the DLL lacks vorlin_status_text");
    }
    struct Refused {
        const char* name;
        std::int32_t status;
    };
    const struct {
        std::vector<Refused> files;
    } cases[] = {
        {{{"not-gif.txt", VORLIN_ERROR_NOT_GIF}}},
        {{{"missing.gif", VORLIN_ERROR_NOT_FOUND}}},
        {{{"not-gif.txt", VORLIN_ERROR_NOT_GIF}, {"missing.gif", VORLIN_ERROR_NOT_FOUND}}},
    };
    for (const auto& c : cases) {
        std::string command = "\"" + playerPath + "\"", names;
        for (const Refused& file : c.files) {
            command += " \"" + Fixture(file.name) + "\"";
            names += std::string(names.empty() ? "" : " ") + file.name;
        }
        HANDLE process = Start(command);
        if (process == nullptr) {
            Abort("cannot start the player");
        }
        HWND box = WaitForWindow(process, "#32770");
        if (box == nullptr) {
            Fail("%s: no message box", names.c_str());
            TerminateProcess(process, 99);
        } else {
            std::string text;
            EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&text));
            for (const Refused& file : c.files) {
                const std::string want = Fixture(file.name) + ": " + statusText(file.status);
                if (text.find(want) == std::string::npos) {
                    Fail("%s: the message box says '%s', want a line '%s'", names.c_str(),
                         text.c_str(), want.c_str());
                }
            }
            PressOk(box, 0);
            EnumChildWindows(box, PressOk, 0);
        }
        const DWORD code = Finish(process);
        if (code != 1) {
            Fail("%s: have exit code %lu, want 1", names.c_str(), code);
        }
    }
    FreeLibrary(library.module);
}

// ---- the host API's views in windows ----

// The host API's functions, from the DLL by name, with the header's types.
struct Api {
    decltype(&::vorlin_view_open) open = nullptr;
    decltype(&::vorlin_view_seek) seek = nullptr;
    decltype(&::vorlin_view_redraw) redraw = nullptr;
    decltype(&::vorlin_view_close) close = nullptr;
};

template <typename Function>
void Resolve(HMODULE module, const char* name, Function* function) {
    void* address = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (address == nullptr) {
        Abort("the DLL lacks a function of the host API");
    }
    *function = reinterpret_cast<Function>(address);
}

// A view in a window's client area, sought to a frame while paused.
struct WindowView {
    int window = 0;
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    std::int32_t seekTo = 0;
    VorlinView* view = nullptr;
    HANDLE sought = nullptr;  // set by the on_frame of seekTo once seeking is set
    volatile LONG seeking = 0;
    std::vector<Picture> pictures;
};

void VORLIN_CALL OnWindowViewFrame(void* user, std::int32_t index) {
    auto* v = static_cast<WindowView*>(user);
    if (InterlockedCompareExchange(&v->seeking, 0, 0) != 0 && index == v->seekTo) {
        SetEvent(v->sought);
    }
}

// A window's views, for its WM_PAINT.
struct WindowViews {
    const Api* api = nullptr;
    std::vector<WindowView*> views;
};

// Answers WM_PAINT as a host of views does: each view draws its picture again, whole, into its
// own device context (GetDC's, not BeginPaint's).
LRESULT CALLBACK RedrawingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        const auto* views =
            reinterpret_cast<const WindowViews*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (views != nullptr) {
            for (const WindowView* v : views->views) {
                if (views->api->redraw(v->view) != VORLIN_OK) {
                    Fail("vorlin_view_redraw in WM_PAINT failed");
                }
            }
        }
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND NewRedrawingWindow(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = RedrawingWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "VorlinRedrawingWindow";
        registered = RegisterClassA(&windowClass) != 0;
    }
    HWND window =
        CreateWindowExA(WS_EX_TOPMOST, "VorlinRedrawingWindow", "views", WS_POPUP, x, y, width,
                        height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) {
        Abort("cannot create a window");
    }
    return window;
}

// Waits for event while pumping messages; false at the deadline.
bool WaitPumping(HANDLE event) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (MsgWaitForMultipleObjects(1, &event, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) {
            return true;
        }
        Pump(0);
        if (GetTickCount() - start > kDeadlineMs) {
            return false;
        }
    }
}

// The view's area of a client area's picture.
Picture AreaOf(const Picture& client, std::int32_t clientWidth, const WindowView& v) {
    Picture area;
    for (std::int32_t y = v.top; y < v.top + v.height; ++y) {
        const auto row = client.begin() + y * clientWidth;
        area.insert(area.end(), row + v.left, row + v.left + v.width);
    }
    return area;
}

// Several views in several windows, on the device contexts GetDC gives, opened after the windows
// are shown: paused and sought to a frame, each shows that frame's picture in its area. Painted
// over, they stay black until the windows are repainted; then each window answers WM_PAINT with
// vorlin_view_redraw, and every view shows its picture again while the rest stays black.
void CaseViews() {
    const std::string gif = WriteWindowGif("window-views.gif");
    Library library = Load();
    Api api;
    Resolve(library.module, "vorlin_view_open", &api.open);
    Resolve(library.module, "vorlin_view_seek", &api.seek);
    Resolve(library.module, "vorlin_view_redraw", &api.redraw);
    Resolve(library.module, "vorlin_view_close", &api.close);
    const struct {
        std::int32_t x, y, width, height;
    } kWindows[] = {{40, 40, 120, 50}, {200, 40, 100, 50}, {340, 40, 30, 45}};
    constexpr int kWindowCount = 3;
    const struct {
        int window;
        std::int32_t left, top, width, height, seekTo;
    } kViews[] = {
        {0, 0, 0, 40, 20, 2}, {0, 50, 5, 70, 40, 3}, {1, 0, 0, 100, 50, 1}, {2, 0, 0, 30, 45, 3}};
    std::vector<WindowView> views(std::size(kViews));
    for (std::size_t i = 0; i < views.size(); ++i) {
        views[i].window = kViews[i].window;
        views[i].left = kViews[i].left;
        views[i].top = kViews[i].top;
        views[i].width = kViews[i].width;
        views[i].height = kViews[i].height;
        views[i].seekTo = kViews[i].seekTo;
    }
    HWND windows[kWindowCount];
    HDC dcs[kWindowCount];
    WindowViews painted[kWindowCount];
    for (int w = 0; w < kWindowCount; ++w) {
        windows[w] =
            NewRedrawingWindow(kWindows[w].x, kWindows[w].y, kWindows[w].width, kWindows[w].height);
        painted[w].api = &api;
        SetWindowLongPtrA(windows[w], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&painted[w]));
        ShowWindow(windows[w], SW_SHOW);
        UpdateWindow(windows[w]);
        dcs[w] = GetDC(windows[w]);
    }
    Pump(0);
    for (WindowView& v : views) {
        v.pictures = ComposedPictures(gif, v.width, v.height);
        v.sought = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        VorlinViewConfig config{};
        config.struct_size = sizeof config;
        config.dc = dcs[v.window];
        config.left = v.left;
        config.top = v.top;
        config.width = v.width;
        config.height = v.height;
        config.path = gif.c_str();
        config.start_paused = 1;
        config.user = &v;
        config.on_frame = OnWindowViewFrame;
        if (api.open(&config, &v.view) != VORLIN_OK) {
            Abort("vorlin_view_open into a window failed");
        }
        painted[v.window].views.push_back(&v);
    }
    for (WindowView& v : views) {
        InterlockedExchange(&v.seeking, 1);
        if (api.seek(v.view, v.seekTo) != VORLIN_OK) {
            Abort("vorlin_view_seek failed");
        }
    }
    for (WindowView& v : views) {
        if (!WaitPumping(v.sought)) {
            Abort("a sought frame was not drawn");
        }
    }
    // What each view's area shows: its frame's picture, or black.
    auto expectViews = [&](const char* what, bool black, bool paintedOver) {
        for (int w = 0; w < kWindowCount; ++w) {
            const Picture client = Settled(windows[w]);
            for (const WindowView& v : views) {
                if (v.window != w) {
                    continue;
                }
                const Picture want = black
                                         ? Picture(static_cast<std::size_t>(v.width * v.height), 0)
                                         : v.pictures[static_cast<std::size_t>(v.seekTo)];
                if (AreaOf(client, kWindows[w].width, v) != want) {
                    Fail("%s: the view at (%d,%d) of window %d does not show %s", what, v.left,
                         v.top, w, black ? "black" : "its frame's picture");
                }
            }
            // Between the first window's two views only the host paints: black once it has.
            if (w == 0 && paintedOver && client[10 * kWindows[0].width + 45] != 0) {
                Fail("%s: the first window is not black between its views", what);
            }
        }
    };
    expectViews("sought", false, false);
    for (int w = 0; w < kWindowCount; ++w) {
        const RECT all = {0, 0, kWindows[w].width, kWindows[w].height};
        FillRect(dcs[w], &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    GdiFlush();
    expectViews("painted over", true, true);
    for (HWND window : windows) {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
    }
    expectViews("repainted", false, true);
    for (WindowView& v : views) {
        if (api.close(v.view) != VORLIN_OK) {
            Fail("vorlin_view_close failed");
        }
        CloseHandle(v.sought);
    }
    for (int w = 0; w < kWindowCount; ++w) {
        SetWindowLongPtrA(windows[w], GWLP_USERDATA, 0);
        ReleaseDC(windows[w], dcs[w]);
        DestroyWindow(windows[w]);
    }
    FreeLibrary(library.module);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DLL FIXTURE-DIRECTORY CASE [PROGRAM]\n", argv[0]);
        return 2;
    }
    dllPath = FullPath(argv[1]);
    fixtureDirectory = argv[2];
    if (argc == 5) {
        playerPath = FullPath(argv[4]);
    }
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    exePath = self;
    const std::string name = argv[3];
    const struct {
        const char* name;
        void (*run)();
    } kCases[] = {
        {"plays", CasePlays},
        {"busy", CaseBusy},
        {"busy-close", [] { CaseBusyChild(false); }},
        {"busy-unload", [] { CaseBusyChild(true); }},
        {"witness", CaseWitness},
        {"player", CasePlayer},
        {"player-refuses", CasePlayerRefuses},
        {"player-dialog", CasePlayerDialog},
        {"player-restore", [] { ExpectRestoredShowsDue(playerPath, "VorlinPlayWindow"); }},
        {"host-restore", [] { ExpectRestoredShowsDue(playerPath, "VorlinHost"); }},
        {"views", CaseViews},
    };
    for (const auto& entry : kCases) {
        if (name == entry.name) {
            entry.run();
            return failures == 0 ? 0 : 1;
        }
    }
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    return 2;
}

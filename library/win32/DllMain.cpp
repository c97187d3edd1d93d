// The three exports of Vorlin.dll (stdcall, exported by undecorated name and ordinal through
// Vorlin.def) and the loader's notifications. The device context is the host's HDC.
//
// The C runtime's DllMainCRTStartup constructs the static objects before it calls DllMain with
// DLL_PROCESS_ATTACH, and destroys them after DllMain has returned from DLL_PROCESS_DETACH, so
// the attach step runs after them and the unload step closes the view before they go.
#include <windows.h>

#include <cstdint>

#include "library/View.h"
// The public declarations: a definition below that differs from them does not compile.
#include "vorlin.h"

extern "C" {

std::int32_t __stdcall IsGif(const char* path) {
    return vorlin::view::IsGif(path);
}

// C++ bool on i686 comes back in AL; only those 8 bits are defined.
bool __stdcall OpenVorlin(HDC dc, std::int32_t left, std::int32_t top, std::int32_t right,
                          std::int32_t bottom, const char* path) {
    return vorlin::view::Open(dc, left, top, right, bottom, path);
}

void __stdcall CloseVorlin() {
    vorlin::view::Close();
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return vorlin::view::Attach() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            // FreeLibrary passes a null reserved argument; process exit passes non-null, after
            // every other thread has been terminated.
            vorlin::view::Detach(reserved == nullptr ? vorlin::view::Unload::Library
                                                     : vorlin::view::Unload::ProcessExit);
            return TRUE;
        default:
            return TRUE;
    }
}

}  // extern "C"

// The three exported functions of libvorlin.so. The device context is the host's VorlinSurface.
#include "library/View.h"
#include "vorlin.h"

extern "C" {

int32_t IsGif(const char* path) {
    return vorlin::view::IsGif(path);
}

bool OpenVorlin(VorlinSurface* dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                const char* path) {
    return vorlin::view::Open(dc, left, top, right, bottom, path);
}

void CloseVorlin(void) {
    vorlin::view::Close();
}

}  // extern "C"

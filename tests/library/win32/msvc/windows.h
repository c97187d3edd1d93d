/* The few declarations of the Windows SDK's windows.h that vorlin.h and msvc_host.c use, for a
 * compiler in Microsoft mode (clang --target=*-pc-windows-msvc) where the SDK is not installed.
 * The types and calling conventions are those of the SDK. */
#ifndef VORLIN_TEST_MSVC_WINDOWS_H
#define VORLIN_TEST_MSVC_WINDOWS_H

#define WINAPI __stdcall
#define DECLSPEC_IMPORT __declspec(dllimport)

typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef long LONG;
typedef unsigned short WORD;
typedef void* HANDLE;
typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;
typedef int BOOL;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    unsigned char rgbBlue, rgbGreen, rgbRed, rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

#define BI_RGB 0
#define DIB_RGB_COLORS 0

DECLSPEC_IMPORT void WINAPI ExitProcess(UINT code);
DECLSPEC_IMPORT void WINAPI Sleep(DWORD milliseconds);
DECLSPEC_IMPORT DWORD WINAPI GetTickCount(void);
DECLSPEC_IMPORT HDC WINAPI CreateCompatibleDC(HDC dc);
DECLSPEC_IMPORT HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage,
                                                void** bits, HANDLE section, DWORD offset);
DECLSPEC_IMPORT HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
DECLSPEC_IMPORT BOOL WINAPI GdiFlush(void);
DECLSPEC_IMPORT BOOL WINAPI DeleteObject(HGDIOBJ object);
DECLSPEC_IMPORT BOOL WINAPI DeleteDC(HDC dc);

#endif

// The Win32 calls for messages to the user that the framework's Linux backend
// provides: MessageBoxW (a native message dialog through wxWidgets) and
// LoadStringW (the string table of the program's embedded resources).
// Declared with the Win32 names and meanings; on Windows they are the real
// calls of <windows.h>.
#pragma once

#include "platform/Win32.h"

#define RT_STRING MAKEINTRESOURCEW(6)

// Buttons (the low four bits of a message box's type).
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_TYPEMASK 0x0000000FL
// Icons.
#define MB_ICONERROR 0x00000010L
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040L
#define MB_ICONASTERISK MB_ICONINFORMATION
#define MB_ICONMASK 0x000000F0L

// IDOK or IDCANCEL for the button pressed (Escape and the close box give
// IDCANCEL with MB_OKCANCEL, IDOK with MB_OK); 0 with the last error set when
// no box could be shown (no toolkit, a button set other than the two above).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// String id's text from the RT_STRING block (id / 16 + 1) in the user
// interface language: copied into buffer with a zero unit, cut to
// bufferMax - 1 units, and its length in units returned; with bufferMax 0,
// buffer receives a read-only pointer to the text in the resources (not
// zero-terminated) and the result is its full length. 0 when the string is
// missing or empty (missing: the last error 1814).
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// The one platform header of utility/ and app/: the real Windows API where it
// exists, else this project's own POSIX layer with the same names and meanings.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#else
#include "posix/Win32Api.h"
#endif

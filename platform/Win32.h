// The one platform header of utility/ and app/: the real Windows API where it
// exists, else this project's own POSIX layer with the same names and meanings.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#else
#include "posix/Win32Api.h"
// The user interface part, beside the framework's Linux backend that
// defines it: after the base types it is written with.
#include "afx/posix/Win32Ui.h"
#endif

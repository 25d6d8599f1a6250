// The C library's wide-text functions for UTF-16 text (char16_t), with the C
// library's behaviour: where wchar_t has 32 bits, the standard ones do not
// take this layer's WCHAR. Positions are in UTF-16 units; wcstol has the
// 32-bit range of Windows' long.
#pragma once

// Included by Win32Api.h, after the base types.
//
// The standard headers come first: their using-declarations (std::wcstol and
// the like) must see only the C library's own functions, not these overloads.
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <string>

size_t wcslen(const WCHAR* text);
int wcsncmp(const WCHAR* left, const WCHAR* right, size_t count);
size_t wcsspn(const WCHAR* text, const WCHAR* accepted);
const WCHAR* wcschr(const WCHAR* text, WCHAR unit);
WCHAR* wcschr(WCHAR* text, WCHAR unit);
const WCHAR* wcsrchr(const WCHAR* text, WCHAR unit);
WCHAR* wcsrchr(WCHAR* text, WCHAR unit);
const WCHAR* wcsstr(const WCHAR* text, const WCHAR* searched);
WCHAR* wcsstr(WCHAR* text, const WCHAR* searched);
// The first of count units equal to unit, zero units included; null when none.
const WCHAR* wmemchr(const WCHAR* text, WCHAR unit, size_t count);
WCHAR* wmemchr(WCHAR* text, WCHAR unit, size_t count);

// Leading white space, a sign, then digits of the base (16 also takes 0x or
// 0X; 0 picks the base from the prefix as C does). Out of the 32-bit range:
// the limit, and errno ERANGE. *end (when end is not null) is behind the last
// unit used, or text itself when no number was read.
LONG wcstol(const WCHAR* text, WCHAR** end, int base);
// Decimal and hexadecimal forms, infinity and nan, as C's strtod; ERANGE on
// overflow (an infinity) and underflow.
double wcstod(const WCHAR* text, WCHAR** end);

// Win32 calls implemented here: MultiByteToWideChar, WideCharToMultiByte,
// IsDBCSLeadByteEx, lstrlenA. Knows nothing of utility/ or app/.
//
// UTF-8 is converted here directly (it is the usual CP_ACP on Linux and the hot
// path). Code pages 1252 and 932 are converted with tables of Windows' own
// answers (made from the real calls under Wine by tools/gen-windows-answers.sh:
// iconv differs in both, in bytes it leaves undefined, in invalid pairs and in
// Windows' best-fit mapping on the way back). Every other code page goes
// through iconv. Windows' rules kept:
//  - a size of 0 for the target asks for the size needed, terminator included
//    when the source length is -1;
//  - a target too small fails with ERROR_INSUFFICIENT_BUFFER (122);
//  - bad arguments and unknown code pages fail with ERROR_INVALID_PARAMETER (87);
//  - with MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS, malformed input fails with
//    ERROR_NO_UNICODE_TRANSLATION (1113); without them it becomes U+FFFD;
//  - a character the narrow code page lacks becomes its default character '?'
//    (or the caller's), one per UTF-16 unit, and sets *usedDefaultChar.
#include "CodePage.h"
#include "Win32Api.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <string>

#define ERROR_INVALID_FLAGS 1004L

namespace {

std::string Normalised(const std::string& name);

// A key (a unit, or one or two bytes as a number) and what it converts to.
struct CodePageEntry {
    uint16_t key;
    uint16_t value;
};

struct SingleByteEntry {
    char16_t unit;
    bool valid; // false: MB_ERR_INVALID_CHARS refuses it
};

#include "CodePage1252.inc"
#include "CodePage932.inc"

template <size_t N>
const CodePageEntry* Find(const CodePageEntry (&table)[N], uint16_t key)
{
    const CodePageEntry* found =
        std::lower_bound(table, table + N, key, [](const CodePageEntry& e, uint16_t k) { return e.key < k; });
    return found != table + N && found->key == key ? found : nullptr;
}

bool IsLead932(unsigned char byte)
{
    return std::find(std::begin(kCp932Leads), std::end(kCp932Leads), byte) != std::end(kCp932Leads);
}

// The code pages converted with tables here (0 for none).
UINT TableCodePage(const std::string& name)
{
    const std::string key = Normalised(name);
    if (key == "cp1252" || key == "windows1252")
        return 1252;
    if (key == "cp932" || key == "windows31j" || key == "sjis" || key == "shiftjis")
        return 932;
    return 0;
}

// Bytes to UTF-16 as Windows does; false on an invalid byte or pair when
// strict. In 932 a lead byte takes the next byte with it, whatever it is,
// unless the input ends there or a zero follows.
bool DecodeTable(UINT codePage, const unsigned char* in, size_t size, bool strict, std::u16string& out)
{
    out.clear();
    out.reserve(size);
    for (size_t i = 0; i < size;) {
        const unsigned char byte = in[i];
        if (codePage == 1252) {
            out += kCp1252Decode[byte];
            ++i;
        } else if (IsLead932(byte) && i + 1 < size && in[i + 1] != 0) {
            const CodePageEntry* pair = Find(kCp932Pairs, uint16_t(byte << 8 | in[i + 1]));
            if (!pair && strict)
                return false;
            out += pair ? char16_t(pair->value) : kCp932Invalid;
            i += 2;
        } else {
            const SingleByteEntry& single = kCp932Single[byte];
            if (!single.valid && strict)
                return false;
            out += single.unit;
            ++i;
        }
    }
    return true;
}

// UTF-16 to bytes as Windows does, one unit at a time (a surrogate is no
// character of either code page): best fit included, else the default.
void EncodeTable(UINT codePage, const char16_t* in, size_t units, char defaultChar, BOOL* usedDefault,
                 std::string& out)
{
    out.clear();
    out.reserve(units * 2);
    for (size_t i = 0; i < units; ++i) {
        const CodePageEntry* entry = codePage == 1252 ? Find(kCp1252Encode, in[i]) : Find(kCp932Encode, in[i]);
        if (!entry) {
            out += defaultChar;
            if (usedDefault)
                *usedDefault = TRUE;
        } else if (entry->value > 0xFF) {
            out += char(entry->value >> 8);
            out += char(entry->value & 0xFF);
        } else {
            out += char(entry->value);
        }
    }
}

std::mutex g_codePageMutex;
std::string g_selectedCodePage; // empty: follow the locale

std::string Normalised(const std::string& name)
{
    std::string key;
    for (char c : name)
        if (c != '-' && c != '_')
            key += char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The codeset part of a locale name ("ja_JP.SJIS@x" -> "SJIS"), mapped to the
// iconv name; the C and POSIX locales, and names without a codeset, are UTF-8
// (a Windows code page is never 7-bit ASCII).
std::string CodePageFromLocale()
{
    const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string locale;
    for (const char* var : vars) {
        const char* value = std::getenv(var);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    const size_t dot = locale.find('.');
    if (dot == std::string::npos)
        return "UTF-8";
    std::string codeset = locale.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    const std::string key = Normalised(codeset);
    if (key.empty() || key == "utf8")
        return "UTF-8";
    if (key == "sjis" || key == "shiftjis")
        return "CP932";
    return codeset;
}

std::string AnsiCodePage()
{
    std::lock_guard<std::mutex> lock(g_codePageMutex);
    if (!g_selectedCodePage.empty())
        return g_selectedCodePage;
    return CodePageFromLocale();
}

// The iconv name of a Windows code page number; empty for UTF-8, which is
// converted here.
std::string IconvName(UINT codePage)
{
    std::string name;
    switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
        name = AnsiCodePage();
        break;
    case CP_UTF8:
        return std::string();
    case 20127:
        name = "ASCII";
        break;
    case 20932:
        name = "EUC-JP";
        break;
    default:
        if (codePage >= 28591 && codePage <= 28599)
            name = "ISO-8859-" + std::to_string(codePage - 28590);
        else
            name = "CP" + std::to_string(codePage);
    }
    return Normalised(name) == "utf8" ? std::string() : name;
}

const char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-8 to UTF-16. Returns false on malformed input when strict.
bool DecodeUtf8(const unsigned char* in, size_t size, bool strict, std::u16string& out)
{
    out.clear();
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        size_t need;
        char32_t cp;
        char32_t min;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1; cp = b & 0x1F; min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2; cp = b & 0x0F; min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3; cp = b & 0x07; min = 0x10000;
        } else {
            if (strict)
                return false;
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need && i + j < size; ++j) {
            const unsigned char c = in[i + j];
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A maximal bad subpart becomes one replacement character.
            if (strict)
                return false;
            out += kReplacement;
            i += (j <= need) ? j : need + 1;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += need + 1;
    }
    return true;
}

// UTF-16 to UTF-8. Returns false on an unpaired surrogate when strict.
bool EncodeUtf8(const char16_t* in, size_t units, bool strict, std::string& out)
{
    out.clear();
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        char32_t cp = in[i];
        if (IsHighSurrogate(in[i]) && i + 1 < units && IsLowSurrogate(in[i + 1])) {
            cp = 0x10000 + ((char32_t(in[i]) - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(in[i]) || IsLowSurrogate(in[i])) {
            if (strict)
                return false;
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

// Converts with iconv. On a character that cannot be converted, strict fails
// with ERROR_NO_UNICODE_TRANSLATION; otherwise the replacement bytes stand for
// one source unit (a byte, or a UTF-16 unit when unitBytes is 2) and conversion
// goes on. Returns 0 or a Win32 error number.
DWORD IconvConvert(const std::string& to, const std::string& from, const char* in,
                   size_t inBytes, size_t unitBytes, bool strict,
                   const std::string& replacement, BOOL* usedReplacement,
                   std::string& out)
{
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return ERROR_INVALID_PARAMETER;
    out.assign(inBytes * 2 + 16, '\0');
    size_t used = 0;
    char* inPos = const_cast<char*>(in);
    size_t inLeft = inBytes;
    DWORD error = 0;
    bool flushing = false; // after the input: flush the shift state of stateful encodings
    for (;;) {
        char* outPos = &out[used];
        size_t outLeft = out.size() - used;
        const size_t r = flushing ? iconv(cd, nullptr, nullptr, &outPos, &outLeft)
                                  : iconv(cd, &inPos, &inLeft, &outPos, &outLeft);
        used = out.size() - outLeft;
        if (r != size_t(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (!flushing && (errno == EILSEQ || errno == EINVAL)) {
            if (strict) {
                error = ERROR_NO_UNICODE_TRANSLATION;
                break;
            }
            const size_t skip = inLeft < unitBytes ? inLeft : unitBytes;
            inPos += skip;
            inLeft -= skip;
            if (out.size() - used < replacement.size())
                out.resize(out.size() * 2 + replacement.size());
            out.replace(used, replacement.size(), replacement);
            used += replacement.size();
            if (usedReplacement)
                *usedReplacement = TRUE;
            continue;
        }
        error = ERROR_INVALID_PARAMETER;
        break;
    }
    iconv_close(cd);
    out.resize(used);
    return error;
}

size_t NarrowLength(LPCCH text)
{
    return std::strlen(text);
}

size_t WideLength(LPCWCH text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

int Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

} // namespace

void PosixSelectAnsiCodePage(const char* iconvName)
{
    std::lock_guard<std::mutex> lock(g_codePageMutex);
    g_selectedCodePage = iconvName ? iconvName : "";
}

const char* PosixAnsiCodePage()
{
    static thread_local std::string name;
    name = AnsiCodePage();
    return name.c_str();
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH source, int sourceBytes,
                        LPWSTR target, int targetUnits)
{
    if (!source || sourceBytes == 0 || sourceBytes < -1 || targetUnits < 0 ||
        (!target && targetUnits != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string iconvName = IconvName(codePage);
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    if (iconvName.empty() && (flags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0)
        return Fail(ERROR_INVALID_FLAGS);
    // -1 takes the text with its terminating zero, which converts to a zero unit.
    const size_t size = sourceBytes == -1 ? NarrowLength(source) + 1 : size_t(sourceBytes);

    std::u16string wide;
    if (iconvName.empty()) {
        if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(source), size, strict, wide))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
    } else if (const UINT table = TableCodePage(iconvName)) {
        if (!DecodeTable(table, reinterpret_cast<const unsigned char*>(source), size, strict, wide))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        std::string bytes;
        const char16_t replacement = kReplacement;
        const DWORD error =
            IconvConvert("UTF-16LE", iconvName, source, size, 1, strict,
                         std::string(reinterpret_cast<const char*>(&replacement), 2),
                         nullptr, bytes);
        if (error)
            return Fail(error);
        wide.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    }
    if (wide.size() > 0x7FFFFFFF)
        return Fail(ERROR_INVALID_PARAMETER);
    if (targetUnits == 0)
        return int(wide.size());
    if (wide.size() > size_t(targetUnits))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(target, wide.data(), wide.size() * sizeof(WCHAR));
    return int(wide.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH source, int sourceUnits,
                        LPSTR target, int targetBytes, LPCCH defaultChar,
                        BOOL* usedDefaultChar)
{
    if (!source || sourceUnits == 0 || sourceUnits < -1 || targetBytes < 0 ||
        (!target && targetBytes != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::string iconvName = IconvName(codePage);
    const size_t units = sourceUnits == -1 ? WideLength(source) + 1 : size_t(sourceUnits);

    std::string narrow;
    if (iconvName.empty()) {
        // UTF-8 has no default character; Windows refuses one.
        if (defaultChar || usedDefaultChar)
            return Fail(ERROR_INVALID_PARAMETER);
        if ((flags & ~DWORD(WC_ERR_INVALID_CHARS)) != 0)
            return Fail(ERROR_INVALID_FLAGS);
        if (!EncodeUtf8(source, units, (flags & WC_ERR_INVALID_CHARS) != 0, narrow))
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
    } else if (const UINT table = TableCodePage(iconvName)) {
        if (usedDefaultChar)
            *usedDefaultChar = FALSE;
        const char ownDefault = char(table == 1252 ? kCp1252Default : kCp932Default);
        EncodeTable(table, source, units, defaultChar ? defaultChar[0] : ownDefault, usedDefaultChar, narrow);
    } else {
        if (usedDefaultChar)
            *usedDefaultChar = FALSE;
        const std::string replacement(1, defaultChar ? defaultChar[0] : '?');
        const DWORD error =
            IconvConvert(iconvName, "UTF-16LE", reinterpret_cast<const char*>(source),
                         units * sizeof(WCHAR), sizeof(WCHAR), false, replacement,
                         usedDefaultChar, narrow);
        if (error)
            return Fail(error);
    }
    if (narrow.size() > 0x7FFFFFFF)
        return Fail(ERROR_INVALID_PARAMETER);
    if (targetBytes == 0)
        return int(narrow.size());
    if (narrow.size() > size_t(targetBytes))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(target, narrow.data(), narrow.size());
    return int(narrow.size());
}

int lstrlenA(LPCSTR text)
{
    return text ? int(std::strlen(text)) : 0;
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte)
{
    const std::string name = IconvName(codePage);
    return !name.empty() && TableCodePage(name) == 932 && IsLead932(byte);
}

std::string PosixUtf8(const std::u16string& text)
{
    if (text.empty())
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::u16string PosixUtf16(const std::string& text)
{
    if (text.empty())
        return std::u16string();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::u16string out(size_t(units > 0 ? units : 0), u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], units);
    return out;
}

/* Asks the real Win32 calls (run under Wine) the questions whose answers the
 * POSIX layer must give the same way, and prints every answer as a line:
 *
 *   decode CP BYTES STRICT_OK UNITS...     MultiByteToWideChar of the bytes
 *   encode CP UNIT USED BYTES...           WideCharToMultiByte of one unit
 *   space FUNCTION UNIT                    a unit wcstod / wcstol skip as space
 *   wcstod TEXT BITS END ERANGE            the C runtime's wcstod
 *   mutex NAME CREATE_ERROR OPEN_ERROR     CreateMutexA / OpenMutexA
 *
 * Numbers are hexadecimal. Written in C and built with
 * __USE_MINGW_ANSI_STDIO=0, so that wcstod is the runtime's own (msvcrt), not
 * MinGW's C99 replacement.
 * tools/gen-windows-answers.sh builds it, runs it and turns the lines into the
 * layer's tables. */
#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static void Decode(UINT cp, const unsigned char* bytes, int n)
{
    WCHAR out[8];
    WCHAR strictOut[8];
    int units = MultiByteToWideChar(cp, 0, (const char*)bytes, n, out, 8);
    int strict = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, (const char*)bytes, n, strictOut, 8);
    int i;
    printf("decode %u ", cp);
    for (i = 0; i < n; ++i)
        printf("%02x", bytes[i]);
    printf(" %d", strict > 0);
    for (i = 0; i < units; ++i)
        printf(" %04x", out[i]);
    printf("\n");
}

static void Encode(UINT cp, WCHAR unit)
{
    char out[8];
    BOOL used = FALSE;
    int n = WideCharToMultiByte(cp, 0, &unit, 1, out, 8, NULL, &used);
    int i;
    printf("encode %u %04x %d", cp, unit, used ? 1 : 0);
    for (i = 0; i < n; ++i)
        printf(" %02x", (unsigned char)out[i]);
    printf("\n");
}

static void CodePage(UINT cp)
{
    unsigned char bytes[2];
    int b, t;
    CPINFO info;
    GetCPInfo(cp, &info);
    printf("default %u %02x\n", cp, (unsigned char)info.DefaultChar[0]);
    for (b = 0; b < 256; ++b) {
        bytes[0] = (unsigned char)b;
        Decode(cp, bytes, 1);
        if (IsDBCSLeadByteEx(cp, (BYTE)b)) {
            for (t = 0; t < 256; ++t) {
                bytes[1] = (unsigned char)t;
                Decode(cp, bytes, 2);
            }
        }
    }
    for (b = 0; b < 0x10000; ++b)
        Encode(cp, (WCHAR)b);
}

/* A unit is white space to a conversion when "-1" behind it still reads as
 * -1 to its end: signs, digits and points start a number of their own. */
static void Spaces(void)
{
    int u;
    for (u = 1; u < 0x10000; ++u) {
        WCHAR text[4];
        wchar_t* end = NULL;
        double real;
        long integer;
        text[0] = (WCHAR)u;
        text[1] = L'-';
        text[2] = L'1';
        text[3] = 0;
        real = wcstod(text, &end);
        if (end == text + 3 && real == -1.0)
            printf("space wcstod %04x\n", u);
        integer = wcstol(text, &end, 10);
        if (end == text + 3 && integer == -1)
            printf("space wcstol %04x\n", u);
    }
}

static void Real(const wchar_t* text)
{
    const wchar_t* start = text;
    wchar_t* end = NULL;
    double value;
    unsigned long long bits;
    errno = 0;
    value = wcstod(text, &end);
    memcpy(&bits, &value, sizeof bits);
    printf("wcstod ");
    for (; *text; ++text)
        printf("%c", *text < 128 ? (char)*text : '?');
    printf(" %016llx %d %d\n", bits, (int)(end - start), errno == ERANGE);
}

static void RealCases(void)
{
    static const wchar_t* cases[] = {
        L"inf", L"-inf", L"INF", L"infinity", L"nan", L"NAN", L"nan(1)", L"0x1p3", L"0x10", L"0X1P3",
        L"1d5", L"1D5", L"1e5", L"1.5d-2", L"1d", L"1d+", L"1e", L"1e+", L"4.9e-324", L"2e-324",
        L"1e-400", L"2.2250738585072014e-308", L"2.2250738585072011e-308", L"1.7976931348623157e308",
        L"1.7976931348623158e308", L"1.7976931348623159e308", L"1e309", L"-1e309", L"1e400", L".5", L"5.",
        L".", L"+.5", L"-", L"+", L"", L"  1.5", L"1.5x", L"0.1", L"123456789012345678901234567890",
        L"-0", L"00012.50", L"1e0005", L"1,5", L"1.2.3", L"4e-320",
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        Real(cases[i]);
}

static void Mutex(const char* label, const char* name)
{
    HANDLE created, opened;
    DWORD createError, openError;
    SetLastError(0);
    created = CreateMutexA(NULL, FALSE, name);
    createError = created ? 0 : GetLastError();
    SetLastError(0);
    opened = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name);
    openError = opened ? 0 : GetLastError();
    printf("mutex %s %lu %lu\n", label, createError, openError);
    if (opened)
        CloseHandle(opened);
    if (created)
        CloseHandle(created);
}

/* Whether a handle made under one name is found under another. */
static void MutexAlias(const char* made, const char* asked)
{
    HANDLE created = CreateMutexA(NULL, FALSE, made);
    HANDLE opened;
    SetLastError(0);
    opened = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, asked);
    printf("alias %s %s %lu\n", made, asked, opened ? 0 : GetLastError());
    if (opened)
        CloseHandle(opened);
    if (created)
        CloseHandle(created);
}

static void MutexCases(void)
{
    char name[400];
    int n;
    Mutex("plain", "QuorvexProbe");
    Mutex("local", "Local\\QuorvexProbe");
    Mutex("global", "Global\\QuorvexProbe");
    Mutex("session", "Session\\1\\QuorvexProbe");
    Mutex("foo-bar", "Foo\\Bar");
    Mutex("global-foo-bar", "Global\\Foo\\Bar");
    Mutex("local-foo-bar", "Local\\Foo\\Bar");
    Mutex("trailing", "Quorvex\\");
    Mutex("leading", "\\Quorvex");
    Mutex("slash", "Quorvex/Probe");
    Mutex("lower-local", "local\\QuorvexProbe");
    Mutex("lower-global", "global\\QuorvexProbe");
    Mutex("local-only", "Local\\");
    Mutex("global-only", "Global\\");
    Mutex("empty", "");
    for (n = 250; n <= 270; ++n) {
        char label[32];
        memset(name, 'q', (size_t)n);
        name[n] = 0;
        sprintf(label, "length-%d", n);
        Mutex(label, name);
    }
    for (n = 250; n <= 270; ++n) {
        char label[32];
        strcpy(name, "Local\\");
        memset(name + 6, 'q', (size_t)n - 6);
        name[n] = 0;
        sprintf(label, "local-length-%d", n);
        Mutex(label, name);
    }
    {
        HANDLE h;
        SetLastError(0);
        h = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, NULL);
        printf("open-null %lu\n", h ? 0 : GetLastError());
        SetLastError(0);
        h = CreateMutexA(NULL, FALSE, "");
        printf("create-empty %lu %d\n", GetLastError(), h != NULL);
        if (h)
            CloseHandle(h);
    }
    MutexAlias("QuorvexAlias", "Local\\QuorvexAlias");
    MutexAlias("Local\\QuorvexAlias", "QuorvexAlias");
    MutexAlias("QuorvexAlias", "Global\\QuorvexAlias");
    MutexAlias("Global\\QuorvexAlias", "QuorvexAlias");
    MutexAlias("Global\\QuorvexAlias", "Global\\QuorvexAlias");
    MutexAlias("QuorvexAlias", "local\\QuorvexAlias");
    MutexAlias("QuorvexCase", "quorvexcase");
}

int main(int argc, char** argv)
{
    int i;
    for (i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "1252"))
            CodePage(1252);
        else if (!strcmp(argv[i], "932"))
            CodePage(932);
        else if (!strcmp(argv[i], "spaces"))
            Spaces();
        else if (!strcmp(argv[i], "real"))
            RealCases();
        else if (!strcmp(argv[i], "mutex"))
            MutexCases();
    }
    return 0;
}

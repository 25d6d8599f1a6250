// The registry bridge: a Windows console program that the Linux layer runs
// under wine on a prefix whose wineserver is up, serving the layer's registry
// calls over its standard input and output with Wine's own advapi32
// (framing: BridgeProtocol.h). It ends when its input closes, so a caller
// that dies leaves no bridge keeping the server alive.
//
// The standard handles are read with ReadFile and written with WriteFile:
// the C runtime's text-mode streams would turn \n into \r\n and stop at 0x1A.
#include "BridgeProtocol.h"

#include <windows.h>

#include <vector>

using registry_bridge::kFirstPredefinedKey;
using registry_bridge::kGreeting;
using registry_bridge::kGreetingBytes;
using registry_bridge::kLastPredefinedKey;
using registry_bridge::kMaxFrameBytes;
using registry_bridge::Operation;
using registry_bridge::Reader;
using registry_bridge::Units;
using registry_bridge::Writer;

namespace {

HKEY KeyOf(uint64_t value)
{
    if (value >= kFirstPredefinedKey && value <= kLastPredefinedKey)
        return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(static_cast<uint32_t>(value))));
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(value));
}

uint64_t ValueOf(HKEY key)
{
    return static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(key));
}

const WCHAR* Wide(const Units& text, bool present)
{
    return present ? reinterpret_cast<const WCHAR*>(text.c_str()) : nullptr;
}

const char16_t* Narrowed(const WCHAR* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

// A path from the root goes without the view flag the layer adds: with
// it, 64-bit Wine would walk the path itself, make the key from the root on
// a create, and refuse the path before it looks at the parent; without it,
// Wine's server refuses the path (161) after the parent's own faults (a
// deleted key: 1018), as for the 32-bit caller the layer stands for.
REGSAM ViewForPath(const Units& path, bool present, REGSAM access)
{
    if (present && !path.empty() && path.front() == u'\\')
        access &= ~REGSAM(KEY_WOW64_32KEY);
    return access;
}

void Open(Reader& in, Writer& out)
{
    const HKEY parent = KeyOf(in.U64());
    Units subKey;
    const bool hasSubKey = in.Text(subKey);
    const DWORD options = in.U32();
    REGSAM access = in.U32();
    const bool create = in.U8() != 0;
    if (in.Failed()) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    access = ViewForPath(subKey, hasSubKey, access);
    // A create's backslashes at its end name the key before them, as for
    // the 32-bit caller (with the view flag the layer adds, 64-bit Wine
    // would call an existing key with a backslash after it made).
    while (create && subKey.size() > 1 && subKey.back() == u'\\')
        subKey.pop_back();
    // Both view flags: the 32-bit caller the layer stands for gets the
    // 64-bit view from Wine, where this 64-bit bridge would get the 32-bit
    // one.
    if ((access & KEY_WOW64_RES) == KEY_WOW64_RES)
        access &= ~REGSAM(KEY_WOW64_32KEY);
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG result = create ? RegCreateKeyExW(parent, Wide(subKey, hasSubKey), 0, nullptr, options, access,
                                                 nullptr, &key, &disposition)
                               : RegOpenKeyExW(parent, Wide(subKey, hasSubKey), options, access, &key);
    out.I32(result);
    out.U64(result == ERROR_SUCCESS ? ValueOf(key) : 0);
    out.U32(disposition);
}

void Query(Reader& in, Writer& out)
{
    const HKEY key = KeyOf(in.U64());
    Units name;
    const bool hasName = in.Text(name);
    const bool wantData = in.U8() != 0;
    const DWORD capacity = in.U32();
    if (in.Failed() || capacity > kMaxFrameBytes) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    std::vector<BYTE> data(wantData ? capacity + 1 : 0);
    DWORD type = 0;
    DWORD size = capacity;
    const LONG result = RegQueryValueExW(key, Wide(name, hasName), nullptr, &type, wantData ? data.data() : nullptr,
                                         &size);
    out.I32(result);
    out.U32(type);
    out.U32(size);
    const bool filled = result == ERROR_SUCCESS && wantData;
    out.Bytes(data.data(), filled ? size : 0);
}

void Set(Reader& in, Writer& out)
{
    const HKEY key = KeyOf(in.U64());
    Units name;
    const bool hasName = in.Text(name);
    const DWORD type = in.U32();
    const bool hasData = in.U8() != 0;
    std::vector<uint8_t> data;
    in.Bytes(data);
    if (in.Failed()) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    // Wine looks at the unit after a text's counted bytes and counts a zero
    // found there in. The layer has done that already with the caller's
    // memory; here the unit after is made non-zero, not left to chance.
    const DWORD size = DWORD(data.size());
    data.insert(data.end(), {0xFF, 0xFF});
    out.I32(RegSetValueExW(key, Wide(name, hasName), 0, type, hasData ? data.data() : nullptr, size));
}

void DeleteValue(Reader& in, Writer& out)
{
    const HKEY key = KeyOf(in.U64());
    Units name;
    const bool hasName = in.Text(name);
    if (in.Failed()) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    out.I32(RegDeleteValueW(key, Wide(name, hasName)));
}

void EnumKey(Reader& in, Writer& out)
{
    const HKEY key = KeyOf(in.U64());
    const DWORD index = in.U32();
    const DWORD nameCapacity = in.U32();
    const DWORD classCapacity = in.U32();
    const bool wantClass = classCapacity != registry_bridge::kNoText;
    if (in.Failed() || nameCapacity > 65536 || (wantClass && classCapacity > 65536)) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    std::vector<WCHAR> name(nameCapacity + 1), keyClass(wantClass ? classCapacity + 1 : 1);
    DWORD nameLength = nameCapacity;
    DWORD classLength = wantClass ? classCapacity : 0;
    FILETIME written = {0, 0};
    const LONG result = RegEnumKeyExW(key, index, name.data(), &nameLength, nullptr,
                                      wantClass ? keyClass.data() : nullptr, wantClass ? &classLength : nullptr,
                                      &written);
    const bool filled = result == ERROR_SUCCESS;
    out.I32(result);
    out.U32(nameLength);
    out.Text(Narrowed(name.data()), filled && nameLength <= nameCapacity ? nameLength : 0);
    out.U32(classLength);
    out.Text(Narrowed(keyClass.data()), filled && wantClass && classLength <= classCapacity ? classLength : 0);
    out.U64((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);
}

void DeleteKey(Reader& in, Writer& out)
{
    const HKEY key = KeyOf(in.U64());
    Units subKey;
    const bool hasSubKey = in.Text(subKey);
    const REGSAM view = in.U32();
    if (in.Failed()) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    out.I32(RegDeleteKeyExW(key, Wide(subKey, hasSubKey), ViewForPath(subKey, hasSubKey, view), 0));
}

void Close(Reader& in, Writer& out)
{
    const HKEY key = KeyOf(in.U64());
    if (in.Failed()) {
        out.I32(ERROR_INVALID_PARAMETER);
        return;
    }
    out.I32(RegCloseKey(key));
}

Writer Serve(const std::vector<uint8_t>& request)
{
    Writer out;
    if (request.empty()) {
        out.I32(ERROR_INVALID_PARAMETER);
        return out;
    }
    Reader in(request.data() + 1, request.size() - 1);
    switch (static_cast<Operation>(request[0])) {
    case Operation::Ping: out.I32(ERROR_SUCCESS); break;
    case Operation::Open: Open(in, out); break;
    case Operation::Query: Query(in, out); break;
    case Operation::Set: Set(in, out); break;
    case Operation::DeleteValue: DeleteValue(in, out); break;
    case Operation::EnumKey: EnumKey(in, out); break;
    case Operation::DeleteKey: DeleteKey(in, out); break;
    case Operation::Close: Close(in, out); break;
    default: out.I32(ERROR_INVALID_FUNCTION); break;
    }
    return out;
}

// False at the end of the input or on a broken pipe.
bool ReadExactly(HANDLE input, void* buffer, DWORD size)
{
    BYTE* bytes = static_cast<BYTE*>(buffer);
    while (size) {
        DWORD got = 0;
        if (!ReadFile(input, bytes, size, &got, nullptr) || got == 0)
            return false;
        bytes += got;
        size -= got;
    }
    return true;
}

bool WriteExactly(HANDLE output, const void* buffer, DWORD size)
{
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    while (size) {
        DWORD put = 0;
        if (!WriteFile(output, bytes, size, &put, nullptr) || put == 0)
            return false;
        bytes += put;
        size -= put;
    }
    return true;
}

} // namespace

int main()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!WriteExactly(output, kGreeting, DWORD(kGreetingBytes)))
        return 0;
    std::vector<uint8_t> request;
    for (;;) {
        uint32_t length = 0;
        if (!ReadExactly(input, &length, sizeof length))
            return 0;
        if (length > kMaxFrameBytes)
            return 1;
        request.resize(length);
        if (length && !ReadExactly(input, request.data(), length))
            return 0;
        const std::vector<uint8_t> reply = Serve(request).Frame();
        if (!WriteExactly(output, reply.data(), DWORD(reply.size())))
            return 0;
    }
}

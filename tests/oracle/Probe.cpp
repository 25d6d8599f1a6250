// The probe's calls and their lines (Probe.h).
#include "tests/oracle/Probe.h"

#include <cstring>

namespace oracle {

namespace {

// Filled into every output before a call: what the call left untouched
// shows as such.
const BYTE kFill = 0xCC;
// The same fill as kFill, seen as one UTF-16 unit, for buffers of names.
const WCHAR kFillUnit = WCHAR(0xCCCC);
// Preset in DWORD outputs, so a call that leaves one alone differs in the line from a call that
// writes 0.
const DWORD kUntouched = 0xEEEEEEEEu;
// Guard bytes past the capacity the caller gives, to see writes beyond it.
const size_t kGuard = 16;
// Longer data prints as its size and checksum.
const size_t kMaxPrintedBytes = 48;
const size_t kMaxPrintedUnits = 48;

// Stands in for data too long to print: two outputs can still be told apart by content, while each
// line stays short.
uint32_t Checksum(const void* data, size_t size)
{
    uint32_t hash = 2166136261u; // FNV-1a
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// The longest results, 20 decimal digits or "0x" and 16 hex digits, fit in the 32 characters.
std::string Number(unsigned long long value, bool hex = false)
{
    char text[32];
    std::snprintf(text, sizeof text, hex ? "0x%llx" : "%llu", value);
    return text;
}

std::string Result(LONG result)
{
    return "-> " + std::to_string(long(result));
}

std::string Dword(DWORD value)
{
    return value == kUntouched ? "untouched" : Number(value);
}

// A sentinel for an output handle, never a handle of either registry.
HKEY Sentinel()
{
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x5EA1));
}

// Compared as a whole, not bit by bit: volatile together with another bit prints as a hex number.
std::string Options(DWORD options)
{
    return options == REG_OPTION_VOLATILE ? "vol" : Number(options, true);
}

} // namespace

// The cast through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9.
Text Ascii(const char* text)
{
    Text result;
    for (; *text; ++text)
        result += WCHAR(static_cast<unsigned char>(*text));
    return result;
}

// For texts a literal cannot hold well, such as a lone surrogate or a zero inside. The calls below
// get names through c_str(), so the registry sees a name end at its first zero, while Quote prints
// all units.
Text Units(std::initializer_list<unsigned> units)
{
    Text result;
    for (unsigned unit : units)
        result += WCHAR(unit);
    return result;
}

// Handle and Name use root only while slot is negative, so slot must keep its default here. A root
// not listed prints as "root?", which keeps the raw handle value out of the output.
Place Root(HKEY root)
{
    Place place;
    place.root = root;
    place.rootName = root == HKEY_CURRENT_USER    ? "HKCU"
                     : root == HKEY_LOCAL_MACHINE ? "HKLM"
                     : root == HKEY_CLASSES_ROOT  ? "HKCR"
                     : root == HKEY_USERS         ? "HKU"
                                                  : "root?";
    return place;
}

Place Slot(int slot)
{
    Place place;
    place.slot = slot;
    return place;
}

const char* BufferName(Buffer buffer)
{
    switch (buffer) {
    case Buffer::NoSize: return "nosize";
    case Buffer::NoData: return "nodata";
    case Buffer::Exact: return "exact";
    case Buffer::Small: return "small";
    case Buffer::Large: return "large";
    case Buffer::OneByte: return "one";
    case Buffer::Zero: return "zero";
    }
    return "?";
}

// Up to 48 units print in full. A text of 49 prints its first 8, then "~49#" and the checksum of
// all its bytes. The quote and "~" are escaped inside the text, so an unescaped one is always the
// end or the tail mark.
std::string Quote(const Text* text)
{
    if (!text)
        return "null";
    std::string quoted = "\"";
    const size_t shown = text->size() > kMaxPrintedUnits ? 8 : text->size();
    for (size_t i = 0; i < shown; ++i) {
        // Masked to 16 bits so that the escape is always six characters and fits the buffer with
        // its terminator.
        const unsigned unit = unsigned((*text)[i]) & 0xFFFFu;
        if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '~') {
            quoted += char(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unit);
            quoted += escaped;
        }
    }
    if (shown < text->size()) {
        char tail[48];
        std::snprintf(tail, sizeof tail, "~%zu#%08x", text->size(),
                      unsigned(Checksum(text->data(), text->size() * sizeof(WCHAR))));
        quoted += tail;
    }
    return quoted + "\"";
}

// 48 bytes print as 96 digits, 49 as "49B#" and the checksum. No bytes print as "-", so the field
// is never blank; data may be null then.
std::string Hex(const BYTE* data, size_t size)
{
    if (size > kMaxPrintedBytes)
        return Number(size) + "B#" + Number(Checksum(data, size), true);
    std::string hex;
    char pair[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        hex += pair;
    }
    return hex.empty() ? "-" : hex;
}

// Closes without lines, unlike CloseAll, so nothing is written to m_out this late.
Probe::~Probe()
{
    for (HKEY& key : m_slots)
        if (key) {
            RegCloseKey(key);
            key = nullptr;
        }
}

void Probe::Line(const std::string& line)
{
    std::fprintf(m_out, "%s\n", line.c_str());
}

void Probe::Note(const std::string& text)
{
    Line("# " + text);
}

// An empty slot gives a null handle, which goes to the registry as it is: calls on a key that was
// never opened are made and recorded too. There is no range check, so slot must be below kSlots.
HKEY Probe::Handle(const Place& place) const
{
    return place.slot < 0 ? place.root : m_slots[place.slot];
}

std::string Probe::Name(const Place& place) const
{
    if (place.slot < 0)
        return place.rootName;
    return "h" + std::to_string(place.slot) + (m_slots[place.slot] ? "" : "(none)");
}

// The shared body of Open and Create. It frees the slot, makes the call with preset outputs, then
// records the result and what became of each output.
LONG Probe::Made(const char* call, int into, const Place& parent, const Text* subKey, DWORD options,
                 REGSAM access, bool create)
{
    // The handle there before goes without a line: whether there was one
    // depends on earlier results, and a line for it would put the two
    // outputs out of step after their first difference.
    if (m_slots[into]) {
        // If parent is this same slot, its key is closed here too: the call then gets a null
        // handle and the line shows "(none)".
        RegCloseKey(m_slots[into]);
        m_slots[into] = nullptr;
    }
    std::string line = std::string(call) + " h" + std::to_string(into) + " " + Name(parent) + " " + Quote(subKey) +
                       " sam=" + Number(access, true);
    if (create)
        line += " opt=" + Options(options);
    // Neither null nor a real key, so the line can tell an output left alone from one set to null.
    HKEY made = Sentinel();
    DWORD disposition = kUntouched;
    const LONG result =
        create ? RegCreateKeyExW(Handle(parent), subKey ? subKey->c_str() : nullptr, 0, nullptr, options, access,
                                 nullptr, &made, &disposition)
               : RegOpenKeyExW(Handle(parent), subKey ? subKey->c_str() : nullptr, 0, access, &made);
    line += " " + Result(result);
    // The handle decides, not the result: any other non-null value is kept in the slot, even after
    // an error, and closed later.
    if (made == Sentinel()) {
        line += " key=untouched";
    } else if (!made) {
        line += " key=null";
    } else {
        line += " key=new";
        m_slots[into] = made;
    }
    if (create)
        line += disposition == REG_CREATED_NEW_KEY       ? " disp=created"
                : disposition == REG_OPENED_EXISTING_KEY ? " disp=opened"
                                                         : " disp=" + Dword(disposition);
    Line(line);
    return result;
}

LONG Probe::Open(int into, const Place& parent, const Text* subKey, REGSAM access)
{
    return Made("open", into, parent, subKey, 0, access, false);
}

LONG Probe::Create(int into, const Place& parent, const Text* subKey, DWORD options, REGSAM access)
{
    return Made("create", into, parent, subKey, options, access, true);
}

LONG Probe::Set(const Place& key, const Text* name, DWORD type, const Bytes& data, DWORD size)
{
    // Both registries look one unit past a text's counted bytes, and Wine
    // one unit before them when a single byte is counted: the caller's
    // memory has a zero unit before it and a non-zero one after it, so
    // that neither look reads what the probe did not set.
    Bytes memory = {0, 0};
    // Two bytes follow the data, just enough for the look past its end, so with data given size
    // must not exceed data.size().
    memory.insert(memory.end(), data.begin(), data.end());
    memory.insert(memory.end(), {0xEE, 0xEE});
    // Empty data is passed as null whatever size says; otherwise the pointer skips the zero unit
    // in front.
    const LONG result = RegSetValueExW(Handle(key), name ? name->c_str() : nullptr, 0, type,
                                       data.empty() ? nullptr : memory.data() + 2, size);
    // Only bytes that exist are printed: null data with size 4 gives "size=4 data=-".
    Line("set " + Name(key) + " " + Quote(name) + " type=" + Number(type) + " size=" + Number(size) + " data=" +
         Hex(data.data(), std::min<size_t>(size, data.size())) + " " + Result(result));
    return result;
}

// known is the value's size in bytes as the caller expects it. With known 6, Exact offers 6 bytes,
// Small 5 and Large 14; with known 0, Small offers 0 rather than wrapping round.
LONG Probe::Query(const Place& key, const Text* name, Buffer buffer, DWORD known)
{
    DWORD capacity = 0;
    switch (buffer) {
    case Buffer::NoSize:
    case Buffer::NoData:
    case Buffer::Zero: capacity = 0; break;
    case Buffer::Exact: capacity = known; break;
    case Buffer::Small: capacity = known ? known - 1 : 0; break;
    case Buffer::Large: capacity = known + 8; break;
    case Buffer::OneByte: capacity = 1; break;
    }
    // Zero still passes a real pointer with a size of 0, whereas NoData passes a null pointer with
    // that size.
    const bool withData = buffer != Buffer::NoSize && buffer != Buffer::NoData;
    Bytes memory(capacity + kGuard, kFill);
    DWORD type = kUntouched;
    DWORD size = buffer == Buffer::NoData ? 0 : capacity;
    const LONG result = RegQueryValueExW(Handle(key), name ? name->c_str() : nullptr, nullptr, &type,
                                         withData ? memory.data() : nullptr, buffer == Buffer::NoSize ? nullptr : &size);
    std::string line = "query " + Name(key) + " " + Quote(name) + " buf=" + BufferName(buffer) + "(" +
                       Number(capacity) + ") " + Result(result) + " type=" + Dword(type);
    if (buffer != Buffer::NoSize)
        line += " size=" + Dword(size);
    // The size check keeps Hex inside the buffer should a call succeed yet report more than it was
    // offered.
    if (withData && result == ERROR_SUCCESS && size <= capacity) {
        line += " data=" + Hex(memory.data(), size);
        // What the call wrote after the data, within the caller's capacity.
        size_t tail = size;
        // Looks at four bytes at most and stops at the first that still holds the fill. With 5
        // bytes of data in a capacity of 13 and two zeros written after them, the line gets "
        // tail=0000".
        while (tail < capacity && tail < size + 4 && memory[tail] != kFill)
            ++tail;
        if (tail > size)
            line += " tail=" + Hex(memory.data() + size, tail - size);
    } else if (withData && capacity) {
        size_t touched = 0;
        // Counts changed bytes after a failed call; a written byte equal to the fill cannot be
        // seen.
        for (size_t i = 0; i < capacity; ++i)
            touched += memory[i] != kFill;
        if (touched)
            line += " wrote=" + Number(touched);
    }
    size_t past = 0;
    // Checks the guard bytes. The " past=2" this yields is the form that the allowed entry in the
    // ProbeDiff test matches.
    for (size_t i = capacity; i < memory.size(); ++i)
        past += memory[i] != kFill;
    if (past)
        line += " past=" + Number(past);
    Line(line);
    return result;
}

LONG Probe::DeleteValue(const Place& key, const Text* name)
{
    const LONG result = RegDeleteValueW(Handle(key), name ? name->c_str() : nullptr);
    Line("delvalue " + Name(key) + " " + Quote(name) + " " + Result(result));
    return result;
}

// capacity counts units, not bytes. On input length includes room for the terminator; on success
// it comes back without it.
LONG Probe::EnumKey(const Place& key, DWORD index, DWORD capacity)
{
    std::vector<WCHAR> name(capacity + kGuard, kFillUnit);
    DWORD length = capacity;
    FILETIME written = {kUntouched, kUntouched};
    const LONG result = RegEnumKeyExW(Handle(key), index, name.data(), &length, nullptr, nullptr, nullptr, &written);
    std::string line = "enumkey " + Name(key) + " #" + Number(index) + " cap=" + Number(capacity) + " " +
                       Result(result) + " len=" + Dword(length);
    // Below capacity, so name[length] is still a unit the call was allowed to write.
    if (result == ERROR_SUCCESS && length < capacity) {
        const Text found(name.data(), length);
        line += " name=" + Quote(&found);
        line += name[length] == 0 ? "" : " unterminated";
    }
    // Only the kind of time is printed, since the actual write times differ between two runs on
    // separate copies.
    if (written.dwLowDateTime == kUntouched && written.dwHighDateTime == kUntouched)
        line += " time=untouched";
    else
        line += written.dwLowDateTime || written.dwHighDateTime ? " time=set" : " time=0";
    Line(line);
    return result;
}

LONG Probe::DeleteKey(const Place& key, const Text& subKey)
{
    const LONG result = RegDeleteKeyW(Handle(key), subKey.c_str());
    Line("delkey " + Name(key) + " " + Quote(&subKey) + " " + Result(result));
    return result;
}

// The slot is emptied whatever the result. Closing an empty slot passes null on and still gives a
// line.
LONG Probe::Close(int slot)
{
    const LONG result = RegCloseKey(m_slots[slot]);
    m_slots[slot] = nullptr;
    Line("close h" + std::to_string(slot) + " " + Result(result));
    return result;
}

void Probe::CloseAll()
{
    for (int slot = 0; slot < kSlots; ++slot)
        if (m_slots[slot])
            Close(slot);
}

// Deletes everything below path, depth first, because RegDeleteKeyW refuses a key that has
// subkeys. The key at path itself and its values stay. No lines are printed, and a path that
// cannot be opened is passed over.
void RemoveTree(HKEY root, const Text& path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
        return;
    // Always the first subkey: each is gone before the next look. Bounded,
    // so that a key that cannot be deleted does not hold the run.
    for (int round = 0; round < 100000; ++round) {
        // Key names have at most 255 characters, so 300 leaves room for the terminator.
        WCHAR name[300];
        DWORD length = 300;
        if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const Text child(name, length);
        // The inner call closes its own handle to the child before the child is deleted here.
        RemoveTree(key, child, view);
        // Index 0 would give the same child again after a failure, so going on would gain nothing.
        if (RegDeleteKeyW(key, child.c_str()) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
}

} // namespace oracle

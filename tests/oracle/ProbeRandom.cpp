// Random sequences of registry calls from a seed (ProbeSections.h). The
// choices come from the seed alone, never from a call's result, so that the
// lines of two registries stay side by side after they first differ.
#include "tests/oracle/ProbeSections.h"

namespace oracle {

namespace {

// SplitMix64: the same numbers from the same seed with every compiler.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    // The state advances by an odd constant modulo 2^64, so it passes through all 64-bit values
    // before it repeats. The shifts and multiplications mix a copy and leave the state alone.
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to count - 1; count must not be 0, as it is the divisor.
    unsigned Below(unsigned count) { return unsigned(Next() % count); }
    // Chance(25) holds for the draws 0 to 24; 0 never holds and 100 always does.
    bool Chance(unsigned percent) { return Below(100) < percent; }
    // An item listed twice in the array is drawn twice as often, which is how the tables below set
    // their weights.
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N])
    {
        return items[Below(unsigned(N))];
    }

private:
    uint64_t m_state;
};

// extraZeros counts bytes, not units: Utf16("ab", 2) is 6 bytes, the text and one terminator.
Bytes Utf16(const char* text, size_t extraZeros)
{
    Bytes bytes;
    for (; *text; ++text)
        bytes.insert(bytes.end(), {BYTE(*text), 0});
    bytes.insert(bytes.end(), extraZeros, 0);
    return bytes;
}

// size is the count given to the call and may be less than memory holds; it must not be more, as
// the call may read that many bytes.
struct Data {
    Bytes memory;
    DWORD size;
};

// Draws calls on the probe's slots. Slots 0 and 1 start as the base key in the two hives, but
// later steps may replace or close them like the others. Paths from a root begin with the base key
// and other handles are opened below such places, so the calls stay in that subtree.
class Sequence {
public:
    Sequence(Probe& probe, const std::string& base, uint64_t seed)
        : p(probe), m_random(seed), m_base(std::string(kSubtree) + "\\" + base)
    {
        // Draws index these tables modulo their size, so adding, removing or moving an entry
        // changes the calls that a seed gives.
        m_keyNames = {Ascii("a"), Ascii("A"), Ascii("b"), Ascii("Key"), Ascii("KEY"), Units({0x2126}),
                      Units({0x03C9}), Units({0x03A9}), Units({0x017F}), Ascii("s"), Units({0x212A}), Ascii("k"),
                      Ascii("_x"), Ascii("ax"), Units({0x00E9}), Units({0x00C9}), Text(), Ascii("\\lead"),
                      Ascii("trail\\"), Ascii("a\\b"), Ascii("A\\B\\c"), Text(255, WCHAR('n')),
                      Text(256, WCHAR('n')), Text(257, WCHAR('n'))};
        m_valueNames = {Ascii("v"), Ascii("V"), Ascii("w"), Text(), Units({0x2126}), Units({0x03C9}),
                        Text(300, WCHAR('x'))};
        // Same bytes, different counts: "ab" with 4 has its terminator just past the count, with 5
        // half of it inside; "abc" with 4 is followed by the unit 'c' instead.
        m_datas = {{Utf16("ab", 2), 6}, {Utf16("ab", 2), 4}, {Utf16("abc", 0), 4}, {Utf16("ab", 2), 5},
                   {Utf16("ab", 2), 1}, {Utf16("ab", 2), 0}, {Utf16("a", 4), 4},  {Utf16("a", 4), 6},
                   {{9, 8, 7, 6}, 4},   {{1, 2, 3, 4, 5, 6, 7, 8}, 8},          {{0}, 1}};
    }

    void Run(int count)
    {
        const Text base = Ascii(m_base.c_str());
        p.Create(0, Root(HKEY_CURRENT_USER), &base, 0, KEY_ALL_ACCESS);
        p.Create(1, Root(HKEY_LOCAL_MACHINE), &base, 0, KEY_ALL_ACCESS);
        for (int step = 0; step < count; ++step)
            Step();
        p.CloseAll();
    }

private:
    // Half of the view entries add no flag, and one asks for both views at once.
    REGSAM Access()
    {
        static const REGSAM rights[] = {KEY_ALL_ACCESS, KEY_ALL_ACCESS, KEY_READ,        KEY_WRITE,
                                        GENERIC_READ,   GENERIC_WRITE,  GENERIC_ALL,     MAXIMUM_ALLOWED,
                                        KEY_QUERY_VALUE | KEY_SET_VALUE, DELETE | KEY_ENUMERATE_SUB_KEYS,
                                        KEY_CREATE_SUB_KEY | KEY_SET_VALUE, GENERIC_EXECUTE};
        static const REGSAM views[] = {0, 0, 0, KEY_WOW64_32KEY, KEY_WOW64_64KEY, KEY_WOW64_32KEY | KEY_WOW64_64KEY};
        return m_random.Pick(rights) | m_random.Pick(views);
    }

    const Text& KeyName() { return m_keyNames[m_random.Below(unsigned(m_keyNames.size()))]; }

    // Either part may be empty or carry its own backslashes, so results such as "", "\a" or
    // "a\b\k" are meant to occur.
    Text SubPath()
    {
        Text path = KeyName();
        if (m_random.Chance(25))
            path += Ascii("\\") + KeyName();
        return path;
    }

    // A parent and the path below it: a slot, or a root with the section's
    // key in front.
    void Parent(Place& place, Text& path)
    {
        // The slot is not checked for a handle, so calls on empty slots are part of the sequence.
        if (m_random.Chance(60)) {
            place = Slot(int(m_random.Below(Probe::kSlots)));
            path = SubPath();
            return;
        }
        place = Root(m_random.Chance(50) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
        path = Ascii(m_base.c_str()) + Ascii("\\") + SubPath();
    }

    Place AnySlot() { return Slot(int(m_random.Below(Probe::kSlots))); }

    const Text& ValueName() { return m_valueNames[m_random.Below(unsigned(m_valueNames.size()))]; }

    void Step()
    {
        static const DWORD types[] = {REG_SZ,    REG_SZ,   REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY,
                                      REG_DWORD, REG_NONE, REG_QWORD,     0x4242};
        static const Buffer buffers[] = {Buffer::NoSize, Buffer::NoData,  Buffer::Exact, Buffer::Exact,
                                         Buffer::Small,  Buffer::Large,   Buffer::Large, Buffer::Zero};
        static const DWORD capacities[] = {0, 1, 2, 4, 16, 16, 255, 256, 257};
        // One draw picks the call. The limits are running sums: 20 in 100 create, 13 open, 20 set,
        // 20 query, 7 delete a value, 10 enumerate, 7 delete a key and 3 close.
        const unsigned what = m_random.Below(100);
        Place place;
        Text path;
        if (what < 20) {
            Parent(place, path);
            const int into = int(m_random.Below(Probe::kSlots));
            const DWORD options = m_random.Chance(25) ? REG_OPTION_VOLATILE : 0;
            p.Create(into, place, &path, options, Access());
        } else if (what < 33) {
            Parent(place, path);
            p.Open(int(m_random.Below(Probe::kSlots)), place, &path, Access());
        } else if (what < 53) {
            const Data& data = m_datas[m_random.Below(unsigned(m_datas.size()))];
            p.Set(AnySlot(), &ValueName(), m_random.Pick(types), data.memory, data.size);
        } else if (what < 73) {
            place = AnySlot();
            const Text& name = ValueName();
            // The buffers are sized after the value as stored (a look of its
            // own, not a line).
            DWORD stored = 0;
            // The look draws no random number, so its outcome cannot change which calls follow.
            // For an empty slot stored stays 0.
            if (p.Occupied(place.slot))
                RegQueryValueExW(HandleOf(place), name.c_str(), nullptr, nullptr, nullptr, &stored);
            p.Query(place, &name, m_random.Pick(buffers), stored);
        } else if (what < 80) {
            p.DeleteValue(AnySlot(), &ValueName());
        } else if (what < 90) {
            p.EnumKey(AnySlot(), m_random.Below(5), m_random.Pick(capacities));
        } else if (what < 97) {
            Parent(place, path);
            p.DeleteKey(place, path);
        } else {
            p.Close(int(m_random.Below(Probe::kSlots)));
        }
    }

    // The probe still owns the handle; it must not be closed here.
    HKEY HandleOf(const Place& place) { return p.HandleOf(place); }

    Probe& p;
    Random m_random;
    std::string m_base;
    std::vector<Text> m_keyNames, m_valueNames;
    std::vector<Data> m_datas;
};

} // namespace

// The handles are closed at the end, but keys that were not deleted stay in the registry. A second
// run on the same base therefore finds them, and its creates may report an opened key where the
// first made one.
void RunRandom(Probe& probe, const std::string& base, uint64_t seed, int count)
{
    Sequence(probe, base, seed).Run(count);
}

} // namespace oracle

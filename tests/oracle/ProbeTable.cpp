// The probe's fixed table of cases (ProbeSections.h): access masks, views,
// names, value types and sizes, buffers, volatile keys, enumeration after
// changes, deletion under open handles.
#include "tests/oracle/ProbeSections.h"

namespace oracle {

// Runs a fixed list of registry calls through the probe, section by section, so that their lines
// can be compared between two registries. Every section makes its own key below the base and works
// with the probe's numbered slots; a call that puts a handle in a slot replaces the one before.
// Many calls are there to fail, and their results are as much a part of the output as the
// successes. The sections share the slots and the base path, so their order, and the order of
// calls inside them, is part of what is tested.
const char kSubtree[] = "Software\\QuorvexOracle";

namespace {

// These are filled by a call during start-up, before main runs, and not at compile time.
const Place kUser = Root(HKEY_CURRENT_USER);
const Place kMachine = Root(HKEY_LOCAL_MACHINE);
const REGSAM kAll = KEY_ALL_ACCESS;

// Widens ASCII to little-endian UTF-16, low byte first. The terminator is optional so that callers
// can choose what lies behind the text.
Bytes Utf16(const char* text, bool terminated)
{
    Bytes bytes;
    for (; *text; ++text) {
        bytes.push_back(BYTE(*text));
        bytes.push_back(0);
    }
    if (terminated)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Works on its own copy, so the caller's bytes stay as they were.
Bytes Append(Bytes bytes, std::initializer_list<BYTE> more)
{
    bytes.insert(bytes.end(), more);
    return bytes;
}

// Holds the path of the base key and the probe, which belongs to the caller and must outlive the
// table.
class Table {
public:
    Table(Probe& probe, const std::string& base) : p(probe), m_base(std::string(kSubtree) + "\\" + base) {}

    // Volatile leaves its handles in the slots. Deletion takes over slots 0 to 4, and its CloseAll
    // writes the lines for the rest, so moving either section changes the output of the other.
    void Run()
    {
        AccessMasks();
        Names();
        Values();
        Views();
        Volatile();
        Deletion();
        Enumeration();
    }

private:
    // An empty argument gives the base key itself, without a backslash at its end.
    Text Path(const std::string& below) const { return Ascii((m_base + (below.empty() ? "" : "\\") + below).c_str()); }
    Text Name(const char* name) const { return Ascii(name); }

    // Every call a handle of the given access may make, in turn.
    void TryEverything(int slot)
    {
        // Slot 7 is the scratch slot here, so the slot under test must be another one. The created
        // key comes before the open and the delete to give both something to find, and w is set
        // before it is deleted for the same reason. Where the rights suffice, w and Made are gone
        // at the end and the next mask starts from the same state.
        const Text v = Name("v"), w = Name("w"), made = Name("Made");
        p.Query(Slot(slot), &v, Buffer::Exact, 4);
        p.Set(Slot(slot), &w, REG_DWORD, {1, 2, 3, 4}, 4);
        p.DeleteValue(Slot(slot), &w);
        p.EnumKey(Slot(slot), 0, 32);
        p.Create(7, Slot(slot), &made, 0, KEY_READ);
        p.Open(7, Slot(slot), &made, KEY_READ);
        p.DeleteKey(Slot(slot), made);
    }

    void AccessMasks()
    {
        p.Note("access masks");
        const Text key = Path("Access"), sub = Name("Sub"), v = Name("v");
        // Slot 0 keeps full access throughout, so the key and its content are set up regardless of
        // the masks tried later.
        p.Create(0, kUser, &key, 0, kAll);
        p.Set(Slot(0), &v, REG_DWORD, {7, 0, 0, 0}, 4);
        p.Create(1, Slot(0), &sub, 0, kAll);
        const REGSAM masks[] = {KEY_READ,        KEY_WRITE,       KEY_QUERY_VALUE,     KEY_SET_VALUE,
                                KEY_CREATE_SUB_KEY, KEY_ENUMERATE_SUB_KEYS, DELETE,       0,
                                GENERIC_READ,    GENERIC_WRITE,   GENERIC_EXECUTE,     GENERIC_ALL,
                                MAXIMUM_ALLOWED, GENERIC_READ | GENERIC_WRITE, GENERIC_READ | KEY_SET_VALUE,
                                KEY_ALL_ACCESS};
        for (REGSAM mask : masks) {
            // The mask is tried in two ways, by opening the key and by creating it when it already
            // exists, since each call checks the access asked for.
            p.Open(2, kUser, &key, mask);
            TryEverything(2);
            p.Create(3, kUser, &key, 0, mask);
            TryEverything(3);
            // A handle opened from one of these.
            p.Open(4, Slot(2), &sub, KEY_READ);
            // Both are closed with a line even when the open failed, which then shows the answer
            // for an empty slot. Slot 4 needs no close, as the next turn replaces it.
            p.Close(2);
            p.Close(3);
        }
        p.CloseAll();
    }

    void Names()
    {
        p.Note("names");
        const Text key = Path("Names");
        p.Create(0, kUser, &key, 0, kAll);
        // Groups of spellings that case folding may or may not join; whether a create reports a
        // new or an opened key shows which. The names with '_', '[', '^' and '`' test the sort
        // order: these characters lie between 'Z' (0x5A) and 'a' (0x61), so "_x" comes after "ax"
        // if names are compared in upper case and before it in lower case. The last three lie
        // around the limit of 255 units for a key name.
        const Text spellings[] = {
            Name("Abc"), Name("ABC"), Name("abc"),
            Units({0x2126}), Units({0x03C9}), Units({0x03A9}), // ohm sign, small and capital omega
            Units({0x017F}), Name("S"), Name("s"),             // long s
            Units({0x212A}), Name("k"),                        // kelvin sign
            Units({0x0130}), Name("i"), Units({0x0131}),       // dotted and dotless i
            Units({0x00E9}), Units({0x00C9}),                  // e acute
            Units({0x1E9E}), Units({0x00DF}),                  // capital and small sharp s
            Units({0x212B}), Units({0x00E5}),                  // angstrom sign, a with ring
            Units({0x01C5}), Units({0x01C6}),                  // title and small dz with caron
            Units({0x03F4}), Units({0x03B8}),                  // capital theta symbol, small theta
            Units({0x1F88}), Units({0x1F80}), Units({0x1FBC}), Units({0x1FB3}), // with prosgegrammeni
            Units({0xD83D, 0xDE00}), Units({0x4E2D, 0x6587}),  // a surrogate pair, CJK
            Name("_x"), Name("ax"), Name("[z"), Name("^"), Name("`q"), Name("Zz"), Name("~t"), Name("a b"),
            Text(255, WCHAR('a')), Text(256, WCHAR('b')), Text(257, WCHAR('c')),
        };
        // All names are created before any is opened, so that an open may find a key made under
        // another spelling.
        for (const Text& name : spellings)
            p.Create(1, Slot(0), &name, 0, kAll);
        for (const Text& name : spellings)
            p.Open(1, Slot(0), &name, KEY_READ);
        // There are 41 spellings, so 44 indexes run past the last key even if none were joined.
        // The capacity of 258 has room for 257 units and a terminator.
        for (DWORD index = 0; index < 44; ++index)
            p.EnumKey(Slot(0), index, 258);
        // Too small, exact and one unit more for a name of 255 and of 256 units.
        for (DWORD index = 0; index < 44; ++index)
            for (DWORD capacity : {255u, 256u, 257u, 3u, 1u, 0u})
                p.EnumKey(Slot(0), index, capacity);

        // Empty names, backslashes.
        const Text empty, lead = Name("\\Lead"), trail = Name("Trail\\"), twice = Name("Two\\\\Parts"),
                        deep = Name("A\\B\\C"), only = Name("\\"), trailed = Name("A\\B\\");
        // The trailing backslash comes twice: the second create meets whatever the first one made.
        for (const Text* name : {&empty, &lead, &trail, &trail, &twice, &deep, &only, &trailed})
            p.Create(2, Slot(0), name, 0, kAll);
        // A null subkey and an empty one are separate cases, and so is a lone backslash.
        p.Open(2, Slot(0), nullptr, KEY_READ);
        p.Open(2, Slot(0), &empty, KEY_READ);
        p.Open(2, Slot(0), &only, KEY_READ);
        p.Open(2, Slot(0), &trailed, KEY_READ);
        const Text fromRoot = Ascii(("\\" + m_base + "\\Names").c_str());
        const Text rootTrail = Ascii((m_base + "\\Names\\").c_str());
        p.Create(2, kUser, &fromRoot, 0, kAll);
        p.Create(2, kUser, &rootTrail, 0, kAll);
        p.Create(2, kMachine, &fromRoot, 0, kAll);
        // Below the user's root this key exists already, made at the start of the section; below
        // the machine's root it does not. The call is repeated there to show both a first create
        // and one that finds the key.
        p.Create(2, kMachine, &rootTrail, 0, kAll);
        p.Create(2, kMachine, &rootTrail, 0, kAll);
        // The part that is too long stands in the middle, after a key that would have to be made
        // and before another name.
        const Text tooLong = Path("Names\\Made\\") + Text(257, WCHAR('d')) + Ascii("\\After");
        p.Create(2, kUser, &tooLong, 0, kAll);
        p.Open(2, kUser, &tooLong, KEY_READ);
        const Text made = Path("Names\\Made");
        // Shows whether the create above left the key Made behind when it reached the long name.
        p.Open(2, kUser, &made, KEY_READ);
        // A name too long for a key where the walk reaches it, after a
        // missing key, with more after it; by each call that takes a path,
        // also below a deleted key.
        const Text longName(257, WCHAR('e'));
        const Text longPaths[] = {longName, longName + Ascii("\\After"), Ascii("Missing\\") + longName,
                                  Ascii("Made\\") + longName};
        // The same path goes through a handle and from the root. The create comes last in each
        // turn, so that the opens and deletes before it see no key that it may have made on the
        // way.
        for (const Text& path : longPaths) {
            const Text full = Path("Names\\") + path;
            p.Open(2, Slot(0), &path, KEY_READ);
            p.Open(2, kUser, &full, KEY_READ);
            p.DeleteKey(Slot(0), path);
            p.DeleteKey(kUser, full);
            p.Create(2, Slot(0), &path, REG_OPTION_VOLATILE, kAll);
        }
        const Text doomed = Name("Doomed");
        // Slot 3 keeps its handle while the key is deleted, so that the next loop can start its
        // paths from a deleted key.
        p.Create(3, Slot(0), &doomed, 0, kAll);
        p.DeleteKey(Slot(0), doomed);
        for (const Text& path : longPaths) {
            p.Open(2, Slot(3), &path, KEY_READ);
            p.DeleteKey(Slot(3), path);
            p.Create(2, Slot(3), &path, 0, kAll);
        }
        p.CloseAll();
    }

    void Values()
    {
        p.Note("values");
        const Text key = Path("Values");
        p.Create(0, kUser, &key, 0, kAll);
        struct Data {
            const char* what;
            Bytes memory;
            DWORD size;
        };
        const Bytes ab = Utf16("ab", true);
        // The bytes past the count matter as much as those inside it. "ab" with 4 is followed by a
        // zero unit, and the next entry by the unit 'c', so a registry that looks behind the count
        // for a terminator treats them differently. In "two texts" the 8 counted bytes are "a",
        // zero, "b", zero, and the final zero of the list lies just past them.
        const Data datas[] = {
            {"text with its terminator", ab, 6},
            {"text, terminator just past the count", ab, 4},
            {"text, no terminator after it", Append(Utf16("ab", false), {'c', 0}), 4},
            {"text, terminator counted twice", Append(ab, {0, 0}), 8},
            {"odd size", ab, 5},
            {"one byte", ab, 1},
            {"one byte, zero", {0, 0, 0}, 1},
            {"empty", ab, 0},
            {"a lone terminator", {0, 0}, 2},
            {"two texts", Append(Utf16("a", true), {'b', 0, 0, 0, 0, 0}), 8},
            {"two texts, no end", Append(Utf16("a", true), {'b', 0, 'x', 0}), 6},
            {"eight bytes", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        };
        const DWORD types[] = {REG_NONE,  REG_SZ,        REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
                               REG_DWORD_BIG_ENDIAN, REG_MULTI_SZ, REG_QWORD,   0x12345};
        const Buffer buffers[] = {Buffer::NoSize, Buffer::NoData, Buffer::Exact, Buffer::Small,
                                  Buffer::Large,  Buffer::OneByte, Buffer::Zero};
        // Each of the 9 types meets each of the 12 data entries under a name of its own, v0 to
        // v107, so no case overwrites another.
        int n = 0;
        for (DWORD type : types)
            for (const Data& data : datas) {
                p.Note(data.what);
                const Text name = Ascii(("v" + std::to_string(n++)).c_str());
                p.Set(Slot(0), &name, type, data.memory, data.size);
                // The size as stored, for the buffers sized after it (a
                // look of its own, not a line).
                DWORD stored = 0;
                // The stored size may differ from the size passed, for example when a terminator
                // was added, and the exact and small buffers must follow the stored one. This look
                // uses its own handle, so the probe's slots are not touched; if the open fails,
                // stored stays 0.
                HKEY key0 = nullptr;
                if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &key0) == ERROR_SUCCESS) {
                    RegQueryValueExW(key0, name.c_str(), nullptr, nullptr, nullptr, &stored);
                    RegCloseKey(key0);
                }
                for (Buffer buffer : buffers)
                    p.Query(Slot(0), &name, buffer, stored);
            }

        // Names of values: the default one, case, missing ones.
        const Text empty, upper = Name("NAME"), lower = Name("name"), missing = Name("missing");
        // Written with a null name and read with an empty one, then the other way round with other
        // data, to show that both mean the default value.
        p.Set(Slot(0), nullptr, REG_SZ, Utf16("d", true), 4);
        p.Query(Slot(0), &empty, Buffer::Exact, 4);
        p.Set(Slot(0), &empty, REG_SZ, Utf16("e", true), 4);
        p.Query(Slot(0), nullptr, Buffer::Exact, 4);
        // The second set has another type and size, so a query by the upper-case name shows
        // whether it replaced the first. Large on a known size of 1 gives a buffer of 9 bytes.
        p.Set(Slot(0), &upper, REG_DWORD, {1, 0, 0, 0}, 4);
        p.Set(Slot(0), &lower, REG_BINARY, {2}, 1);
        p.Query(Slot(0), &upper, Buffer::Large, 1);
        for (Buffer buffer : buffers)
            p.Query(Slot(0), &missing, buffer, 4);
        p.DeleteValue(Slot(0), &missing);
        // Deleted by the other spelling than the one last written; the query after it shows
        // whether the value is gone.
        p.DeleteValue(Slot(0), &upper);
        p.Query(Slot(0), &lower, Buffer::Exact, 1);
        p.DeleteValue(Slot(0), nullptr);
        p.Query(Slot(0), &empty, Buffer::Exact, 4);
        const Text omega = Units({0x03A9}), ohm = Units({0x2126});
        p.Set(Slot(0), &omega, REG_DWORD, {3, 0, 0, 0}, 4);
        p.Query(Slot(0), &ohm, Buffer::Exact, 4);

        // Large values.
        const Text big = Name("big");
        Bytes megabyte(1024 * 1024);
        // i * 7 alone would repeat every 256 bytes. The added i >> 11 shifts the pattern by one
        // every 2048 bytes: byte 0 is 0 and byte 2048 is 1, so neighbouring blocks differ and a
        // misplaced one can show in the checksum.
        for (size_t i = 0; i < megabyte.size(); ++i)
            megabyte[i] = BYTE(i * 7 + (i >> 11));
        p.Set(Slot(0), &big, REG_BINARY, megabyte, DWORD(megabyte.size()));
        p.Query(Slot(0), &big, Buffer::Exact, DWORD(megabyte.size()));
        p.Query(Slot(0), &big, Buffer::Small, DWORD(megabyte.size()));
        p.Query(Slot(0), &big, Buffer::NoData, 0);
        Bytes text(1024 * 1024 + 2, 'x');
        text[text.size() - 2] = text[text.size() - 1] = 0;
        // The terminator is in memory but not counted: 1048576 bytes are passed of 1048578. The
        // query below is sized for the value with its terminator, plus the 8 bytes of Large.
        p.Set(Slot(0), &big, REG_SZ, text, DWORD(text.size() - 2));
        p.Query(Slot(0), &big, Buffer::Large, DWORD(text.size()));
        p.CloseAll();
    }

    void Views()
    {
        p.Note("views");
        const Text view = Path("View"), which = Name("which");
        const REGSAM flags[] = {0, KEY_WOW64_32KEY, KEY_WOW64_64KEY, KEY_WOW64_32KEY | KEY_WOW64_64KEY};
        for (REGSAM flag : flags) {
            p.Create(0, kMachine, &view, 0, kAll | flag);
            // KEY_WOW64_64KEY is 0x100 and KEY_WOW64_32KEY is 0x200, so the marks in the order of
            // flags are '0', '2', '1' and '3'. All four writes go to the same value name, and
            // where two flags reach the same key the later mark stays.
            const BYTE mark = BYTE('0' + flag / 0x100);
            p.Set(Slot(0), &which, REG_BINARY, {mark}, 1);
        }
        // A loop of its own, after all the writes: the mark read under a flag tells which write
        // last reached that view.
        for (REGSAM flag : flags) {
            p.Open(0, kMachine, &view, KEY_READ | flag);
            p.Query(Slot(0), &which, Buffer::Exact, 1);
        }
        // Relative paths below a handle of each view.
        const Text software = Name("Software"), node = Name("Software\\Wow6432Node");
        // The handle is on Software already, so that first part is cut from the base path. With
        // the base "T" the rest ends in "T\Rel", and a number is added for each case.
        const Text rel = Ascii((m_base.substr(std::string("Software\\").size()) + "\\Rel").c_str());
        int n = 0;
        for (REGSAM from : flags)
            for (REGSAM flag : flags) {
                p.Open(1, kMachine, &software, kAll | from);
                const Text path = rel + Ascii(std::to_string(n++).c_str());
                p.Create(2, Slot(1), &path, 0, kAll | flag);
                // n was raised when the path was made, so the marks run from 1 to 16 for Rel0 to
                // Rel15.
                p.Set(Slot(2), &which, REG_BINARY, {BYTE(n)}, 1);
                // Opening the full path in both views shows into which of them the relative create
                // put the key.
                for (REGSAM look : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
                    const Text full = Name("Software\\") + path;
                    p.Open(3, kMachine, &full, KEY_READ | look);
                }
                p.Open(3, Slot(1), &path, KEY_READ);
            }
        // Below a handle deeper in Software, of each view, where the key is
        // in one view or in both: a flag of the call's own may take the
        // path into the other view.
        n = 0;
        for (bool inBoth : {false, true})
            for (REGSAM from : flags)
                for (REGSAM flag : flags) {
                    // Two times four times four gives Deep0 to Deep31; a name for each case keeps
                    // keys of earlier cases out of the later ones.
                    const std::string deepName = "Deep" + std::to_string(n++);
                    const Text deep = Path(deepName), child = Name("child");
                    // Makes the key in a second view first: the 32-bit one if from holds the
                    // 64-bit flag, else the 64-bit one. The create after it replaces slot 1, so
                    // the calls below start from the view of from.
                    if (inBoth)
                        p.Create(1, kMachine, &deep, 0, kAll | (from & KEY_WOW64_64KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY));
                    p.Create(1, kMachine, &deep, 0, kAll | from);
                    p.Create(2, Slot(1), &child, 0, kAll | flag);
                    p.Set(Slot(2), &which, REG_BINARY, {BYTE(n)}, 1);
                    const Text full = Path(deepName + "\\child");
                    for (REGSAM look : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
                        p.Open(3, kMachine, &full, KEY_READ | look);
                    for (REGSAM look : flags)
                        p.Open(3, Slot(1), &child, KEY_READ | look);
                    // Deleted without a view flag, through the handle, after all the opens have
                    // looked for it.
                    p.DeleteKey(Slot(1), child);
                }
        // Below a handle of the machine hive's root, and of Software itself.
        const Text empty, below = Ascii((m_base + "\\RootRel").c_str()), mark = Name("mark");
        for (REGSAM flag : flags) {
            p.Open(1, kMachine, &empty, kAll | flag);
            p.Create(2, Slot(1), &below, 0, kAll | flag);
            // All turns share one path, so the mark read back tells which turn's write the default
            // view and the 64-bit view show.
            p.Set(Slot(2), &mark, REG_BINARY, {BYTE(flag / 0x100)}, 1);
            p.Open(3, kMachine, &below, KEY_READ);
            p.Query(Slot(3), &mark, Buffer::Exact, 1);
            p.Open(3, kMachine, &below, KEY_READ | KEY_WOW64_64KEY);
            p.Query(Slot(3), &mark, Buffer::Exact, 1);
            p.Open(1, kMachine, &software, kAll | flag);
            p.Open(2, Slot(1), &empty, KEY_READ);
            p.EnumKey(Slot(2), 0, 64);
        }
        p.Open(1, kMachine, &node, kAll | KEY_WOW64_64KEY);
        p.EnumKey(Slot(1), 0, 64);
        // The user's hive has no second view, whatever the flags.
        const Text user = Path("UserView");
        for (REGSAM flag : flags) {
            p.Create(0, kUser, &user, 0, kAll | flag);
            p.Set(Slot(0), &which, REG_BINARY, {BYTE(flag / 0x100)}, 1);
            p.Query(Slot(0), &which, Buffer::Exact, 1);
        }
        // Deleted in the default view.
        p.DeleteKey(kMachine, view);
        for (REGSAM flag : flags)
            p.Open(0, kMachine, &view, KEY_READ | flag);
        p.CloseAll();
    }

    void Volatile()
    {
        p.Note("volatile keys");
        const Text key = Path("Vol"), a = Name("a"), b = Name("b"), c = Name("C"), d = Name("d"), under = Name("a\\x");
        p.Create(0, kUser, &key, 0, kAll);
        // Lasting and volatile keys are made in mixed order and mixed case, so the enumeration
        // shows whether the two kinds are sorted together. Slot 1 ends up on "a", as the second
        // create replaces the handle of "b".
        p.Create(1, Slot(0), &b, 0, kAll);
        p.Create(1, Slot(0), &a, REG_OPTION_VOLATILE, kAll);
        p.Create(2, Slot(0), &c, REG_OPTION_VOLATILE, kAll);
        p.Create(3, Slot(0), &d, 0, kAll);
        // Four keys, five indexes: the last one asks past the end.
        for (DWORD index = 0; index < 5; ++index)
            p.EnumKey(Slot(0), index, 16);
        // Windows refuses a lasting key below a volatile one, so the same path is tried without
        // the option and then with it.
        p.Create(4, Slot(0), &under, 0, kAll);
        p.Create(4, Slot(0), &under, REG_OPTION_VOLATILE, kAll);
        // Both keys exist, and each is asked for with the option of the other kind, to show how a
        // create treats an option that does not fit the key it finds.
        p.Create(5, Slot(0), &b, REG_OPTION_VOLATILE, kAll);
        p.Create(5, Slot(0), &a, 0, kAll);
        p.Set(Slot(2), &a, REG_DWORD, {1, 0, 0, 0}, 4);
        p.Query(Slot(2), &a, Buffer::Exact, 4);
        p.EnumKey(Slot(1), 0, 16);
        p.EnumKey(Slot(1), 1, 16);
        // "a" is tried while "x" may still be below it, then "x" is deleted, then "a" again.
        p.DeleteKey(Slot(0), a);
        p.DeleteKey(Slot(0), under);
        p.DeleteKey(Slot(0), a);
        for (DWORD index = 0; index < 4; ++index)
            p.EnumKey(Slot(0), index, 16);
        // A volatile key with volatile subkeys only.
        const Text only = Path("VolOnly"), inner = Name("inner");
        // The parent is a lasting key here, so its one subkey can be found only by looking at
        // volatile keys too. The delete comes while slots 6 and 7 still hold their handles.
        p.Create(6, kUser, &only, 0, kAll);
        p.Create(7, Slot(6), &inner, REG_OPTION_VOLATILE, kAll);
        p.EnumKey(Slot(6), 0, 16);
        p.DeleteKey(kUser, only);
    }

    void Deletion()
    {
        p.Note("deletion with open handles");
        const Text key = Path("Del"), x = Name("X"), y = Name("Y"), v = Name("v"), empty;
        p.Create(0, kUser, &key, 0, kAll);
        p.Create(1, Slot(0), &x, 0, kAll);
        // A second handle on X, with read access, so that later lines show what both handles
        // answer once the key is deleted.
        p.Open(2, Slot(0), &x, KEY_READ);
        p.Set(Slot(1), &v, REG_DWORD, {5, 0, 0, 0}, 4);
        p.Create(3, Slot(1), &y, 0, kAll);
        // The order takes the delete through its cases: X with a subkey, Y through the handle of
        // its parent, X without subkeys but with open handles, and X when it is already gone.
        p.DeleteKey(Slot(0), x);
        p.Close(3);
        p.DeleteKey(Slot(1), y);
        p.DeleteKey(Slot(0), x);
        p.DeleteKey(Slot(0), x);
        // Slots 1 and 2 still hold handles to the deleted key. Reading, writing, enumerating,
        // creating below it, opening it again and deleting it are each tried on such a handle.
        p.Query(Slot(1), &v, Buffer::Exact, 4);
        p.Query(Slot(2), &v, Buffer::Exact, 4);
        p.Set(Slot(1), &v, REG_DWORD, {6, 0, 0, 0}, 4);
        p.DeleteValue(Slot(1), &v);
        p.EnumKey(Slot(1), 0, 16);
        p.Create(3, Slot(1), &y, 0, kAll);
        p.Open(3, Slot(1), &empty, KEY_READ);
        p.DeleteKey(Slot(1), empty);
        // Made again: the old handles stay on the deleted key.
        p.Create(3, Slot(0), &x, 0, kAll);
        // The value was set on the first X only, so the new key in slot 3 has none; the two
        // queries tell the old key and the new one apart.
        p.Query(Slot(1), &v, Buffer::Exact, 4);
        p.Query(Slot(3), &v, Buffer::Exact, 4);
        p.EnumKey(Slot(0), 0, 16);
        // A key deletes itself through an empty subkey name.
        p.DeleteKey(Slot(3), empty);
        p.EnumKey(Slot(0), 0, 16);
        p.Query(Slot(3), &v, Buffer::Exact, 4);
        const Text missing = Name("missing"), deep = Name("X\\Y\\Z"), lead = Name("\\X");
        p.DeleteKey(Slot(0), missing);
        // X is gone by now, so this path already fails to resolve at its first part.
        p.DeleteKey(Slot(0), deep);
        p.DeleteKey(Slot(0), lead);
        // A handle without DELETE.
        p.Create(4, Slot(0), &y, 0, KEY_READ);
        p.DeleteKey(Slot(4), empty);
        p.CloseAll();
        // Slot 0 is empty after CloseAll, so this line shows the answer to closing a null handle.
        p.Close(0);
    }

    void Enumeration()
    {
        p.Note("enumeration after changes");
        const Text key = Path("Enum");
        p.Create(0, kUser, &key, 0, kAll);
        // Made out of order and in both cases, so the order of the enumeration cannot come from
        // the order of creation. "_" sorts before or after the letters depending on the case used
        // to compare.
        const char* names[] = {"m", "B", "a", "Z", "_", "c"};
        for (const char* name : names) {
            const Text text = Name(name);
            p.Create(1, Slot(0), &text, 0, kAll);
        }
        // This handle stays open across the changes below, so the second enumeration shows what a
        // handle opened earlier sees.
        p.Open(2, kUser, &key, KEY_READ);
        for (DWORD index = 0; index < 7; ++index)
            p.EnumKey(Slot(2), index, 8);
        const Text b = Name("b"), n = Name("N");
        // Deletes "B" by its other case. No slot holds it any more, as slot 1 has moved on to "c".
        // With "N" added there are six keys again, so index 6 is past the end in both loops.
        p.DeleteKey(Slot(0), b);
        p.Create(1, Slot(0), &n, 0, kAll);
        for (DWORD index = 0; index < 7; ++index)
            p.EnumKey(Slot(2), index, 8);
        p.CloseAll();
    }

    Probe& p;
    std::string m_base;
};

} // namespace

// Writes its lines through the probe and leaves the keys in the registry, so a run that should
// show them as new needs an empty base.
void RunTable(Probe& probe, const std::string& base)
{
    Table(probe, base).Run();
}

} // namespace oracle

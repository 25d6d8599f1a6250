// CRegistry on a fresh prefix: the typed reads for each outcome of the raw
// read, the writes and deletions with their codes and names, path joining.
#include "utility/Registry.h"
#include "tests/support/WideString.h"

#include "tests/support/Sandbox.h"
#include "tests/support/TempPrefix.h"

#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <string>
#include <vector>

using DravoPlatform::Utility::CBuffer;
using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;
using DravoPlatform::Utility::CRegistry;

namespace {

// As a subkey it stands for the key of the CRegistry itself. Given to Delete for the value name
// too, it asks for the whole tree.
const CCharacters kNone(TEXT(""));

class Registry : public TestSupport::TempPrefixTest {
protected:
    // Writes past CRegistry, so the reads can be tried on data its own Set would not produce, such
    // as a REG_DWORD of 2 bytes. A failed ASSERT leaves this helper only, and the test goes on.
    void Raw(LPCWSTR path, LPCWSTR name, DWORD type, std::vector<BYTE> data)
    {
        HKEY key = nullptr;
        // Opens the key if it exists and creates it otherwise. The root here is the one that
        // CRegistry reaches with code 4.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  0);
        // The unit after the counted bytes is not zero: for a text without
        // its zero, Windows would count a zero found there in.
        std::vector<BYTE> padded(data);
        padded.insert(padded.end(), {0xEE, 0xEE});
        // The count leaves the padding out: for 'a', 0, 'b', 0 it is 4, though 6 bytes lie in the
        // buffer. With no data at all, the padding still makes the pointer a valid one.
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, padded.data(), DWORD(data.size())), 0);
        RegCloseKey(key);
    }
    // Opens without creating, so asking does not change the answer. A key that cannot be opened
    // for another reason counts as absent too.
    bool KeyExists(HKEY root, LPCWSTR path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != 0)
            return false;
        RegCloseKey(key);
        return true;
    }
};

// Compares the code and the reported function name, which is not always that of the method called:
// some failed Set calls carry the name CRegistry::Get.
void ExpectResult(const CError& result, LONG code, LPCWSTR name)
{
    EXPECT_EQ(result.GetCode(), code);
    EXPECT_TRUE(result.GetFunction().IsEqual(CCharacters(name)))
        << "named " << (result.GetFunction().GetAnsi() ? result.GetFunction().GetAnsi() : "-");
}

// Turns a null string into a visible marker, so that the tables can expect "no text" as a value
// and tell it from the default.
WString Text(const CCharacters& s)
{
    return s.GetString() ? WString(s.GetString()) : WString(TEXT("<no text>"));
}

} // namespace

TEST_F(Registry, TypedReadsForEachKindOfValue)
{
    struct Row {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        // Read with a default of 7. So 7 means that the type was not recognised, and 0xFFFFFFFF
        // either that very number or a recognised value that is no usable DWORD.
        DWORD asDword;
        // Read with a default of true. Of these rows just the DWORD 0 gives false; 0xFFFFFFFF
        // counts as true like any other number that is not 0.
        bool asBoolDefaultTrue;
        // "default" shows that the caller's text came back; "<no text>" shows a result without a
        // string, as for a DWORD or binary value.
        WString asText;
        // 1 for REG_BINARY, -3 for the other types, even where the bytes themselves were read.
        LONG bytesCode;
    };
    // Bytes count from the lowest: 0x34, 0x12 reads as 0x1234, the missing upper bytes being zero,
    // while 8 bytes are too many for a DWORD and give 0xFFFFFFFF. Text ends at its first zero
    // unit, so "a", zero, "b" reads as "a".
    const Row rows[] = {
        {"dword 5", REG_DWORD, {5, 0, 0, 0}, 5, true, TEXT("<no text>"), -3},
        {"dword 0", REG_DWORD, {0, 0, 0, 0}, 0, false, TEXT("<no text>"), -3},
        {"dword 0xFFFFFFFF", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, true, TEXT("<no text>"), -3},
        {"dword of 2 bytes", REG_DWORD, {0x34, 0x12}, 0x1234, true, TEXT("<no text>"), -3},
        {"dword of 8 bytes", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0xFFFFFFFF, true, TEXT("<no text>"), -3},
        {"text", REG_SZ, {'a', 0, 'b', 0, 0, 0}, 0xFFFFFFFF, true, TEXT("ab"), -3},
        {"text without its zero", REG_SZ, {'a', 0, 'b', 0}, 0xFFFFFFFF, true, TEXT("ab"), -3},
        {"text with a zero inside", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}, 0xFFFFFFFF, true, TEXT("a"), -3},
        {"empty text", REG_SZ, {0, 0}, 0xFFFFFFFF, true, TEXT("<no text>"), -3},
        {"binary", REG_BINARY, {1, 2, 3}, 0xFFFFFFFF, true, TEXT("<no text>"), 1},
        {"expandable text", REG_EXPAND_SZ, {'a', 0, 0, 0}, 7, true, TEXT("default"), -3},
        {"multi text", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, 7, true, TEXT("default"), -3},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 7, true, TEXT("default"), -3},
        {"none", REG_NONE, {}, 7, true, TEXT("default"), -3},
    };
    CRegistry registry(4, CCharacters(TEST_KEY("Test")), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row overwrites the same value, type and data together, so nothing of the row before
        // remains.
        Raw(TEST_KEY("Test"), TEXT("v"), row.type, row.data);
        const CCharacters name(TEXT("v"));
        // Existence does not depend on the type: it holds also for the rows whose typed reads
        // return the default.
        EXPECT_TRUE(registry.Exist(kNone, name));
        EXPECT_EQ(registry.Get(kNone, name, DWORD(7)), row.asDword);
        EXPECT_EQ(registry.Get(kNone, name, true), row.asBoolDefaultTrue);
        EXPECT_EQ(Text(registry.Get(kNone, name, CCharacters(TEXT("default")))), row.asText);
        CBuffer buffer(0);
        ExpectResult(registry.Get(kNone, name, buffer), row.bytesCode, TEXT("CRegistry::Get"));
        // For these three types the buffer is filled even when the code is -3. A caller must
        // therefore go by the code, not by the size, to know whether it got binary data.
        if (row.type == REG_BINARY || row.type == REG_DWORD || row.type == REG_SZ) {
            // An ASSERT, because the comparison below reads as many bytes from the buffer as the
            // row has.
            ASSERT_EQ(buffer.GetSize(), row.data.size()) << "the raw read leaves the bytes";
            EXPECT_TRUE(std::equal(row.data.begin(), row.data.end(), buffer.GetData()));
        }
    }
}

TEST_F(Registry, MissingValuesAndKeysGiveTheDefaults)
{
    // The first path is a key that exists but lacks the value, the second a key that does not
    // exist. Both must give the same answers.
    for (LPCWSTR path : {TEST_KEY("Test"), TEST_KEY("Absent")}) {
        Raw(TEST_KEY("Test"), TEXT("other"), REG_DWORD, {1, 0, 0, 0});
        CRegistry registry(4, CCharacters(path), 0);
        const CCharacters name(TEXT("v"));
        EXPECT_FALSE(registry.Exist(kNone, name));
        EXPECT_EQ(registry.Get(kNone, name, DWORD(7)), 7u);
        EXPECT_TRUE(registry.Get(kNone, name, true));
        EXPECT_FALSE(registry.Get(kNone, name, false));
        const CCharacters fallback(TEXT("default"));
        // Compares the pointers, not the texts: an equal copy would not pass.
        EXPECT_EQ(registry.Get(kNone, name, fallback).GetString(), fallback.GetString())
            << "the default itself, sharing its record";
        CBuffer buffer(4);
        BYTE* before = buffer.GetData();
        // The mark and the pointer together show that a failed read neither wrote into the buffer
        // nor replaced it, unlike the -3 for a value of another type, which does fill it.
        buffer.GetData()[0] = 0x5A;
        ExpectResult(registry.Get(kNone, name, buffer), -3, TEXT("CRegistry::Get"));
        EXPECT_EQ(buffer.GetData(), before) << "the caller's buffer is left as it was";
        EXPECT_EQ(buffer.GetData()[0], 0x5A);
    }
}

TEST_F(Registry, RootCodesOutsideOneToFourFailEverything)
{
    // 0 and 5 lie directly outside the valid codes on either side, and -1 stands for the negative
    // ones.
    for (int root : {0, 5, -1}) {
        SCOPED_TRACE(root);
        CRegistry registry(root, CCharacters(TEST_KEY("Test")), 0);
        const CCharacters name(TEXT("v"));
        EXPECT_FALSE(registry.Exist(kNone, name));
        EXPECT_EQ(registry.Get(kNone, name, DWORD(7)), 7u);
        CBuffer buffer(0);
        ExpectResult(registry.Get(kNone, name, buffer), -3, TEXT("CRegistry::Get"));
        // The DWORD, text and bool writes report -7 under the name CRegistry::Get, while the write
        // of bytes and the deletions below report their own names. Code that looks at the name has
        // to expect this.
        ExpectResult(registry.Set(kNone, name, DWORD(1)), -7, TEXT("CRegistry::Get"));
        ExpectResult(registry.Set(kNone, name, CCharacters(TEXT("t"))), -7, TEXT("CRegistry::Get"));
        ExpectResult(registry.Set(kNone, name, true), -7, TEXT("CRegistry::Get"));
        CBuffer data(4);
        ExpectResult(registry.Set(kNone, name, data), -7, TEXT("CRegistry::Set"));
        ExpectResult(registry.Delete(kNone, name), -7, TEXT("CRegistry::Delete"));
        ExpectResult(registry.Delete(kNone, kNone), -7, TEXT("CRegistry::Delete"));
    }
    if (HiveFilesVisible()) {
        // No user hive on disk means that none of the failed writes ended up under the current
        // user instead.
        EXPECT_FALSE(FileExists("user.reg"));
    }
}

TEST_F(Registry, WritesStoreWhatTheReadsGiveBack)
{
    CRegistry registry(4, CCharacters(TEST_KEY("Test")), 0);
    const CCharacters name(TEXT("v"));
    ExpectResult(registry.Set(kNone, name, DWORD(5)), 1, TEXT("CRegistry::Set"));
    // The default of 0 differs from what was stored, so 5 can only have come from the registry.
    EXPECT_EQ(registry.Get(kNone, name, DWORD(0)), 5u);
    EXPECT_TRUE(registry.Get(kNone, name, false));

    ExpectResult(registry.Set(kNone, name, false), 1, TEXT("CRegistry::Set"));
    // A bool is stored as the DWORD 0 or 1. The default of 9 is neither, so it would give away a
    // value that was not found.
    EXPECT_EQ(registry.Get(kNone, name, DWORD(9)), 0u);
    ExpectResult(registry.Set(kNone, name, true), 1, TEXT("CRegistry::Set"));
    EXPECT_EQ(registry.Get(kNone, name, DWORD(9)), 1u);

    ExpectResult(registry.Set(kNone, name, CCharacters(TEXT("abc"))), 1, TEXT("CRegistry::Set"));
    CBuffer raw(0);
    // The result is not checked, since for text it is -3; the buffer still receives the raw bytes,
    // 4 units of 2 bytes for "abc".
    registry.Get(kNone, name, raw);
    EXPECT_EQ(raw.GetSize(), 8u) << "three units and the zero unit";
    // Writes over the text from before, so the size falling from 8 to 2 shows that the old value
    // was replaced.
    ExpectResult(registry.Set(kNone, name, CCharacters()), 1, TEXT("CRegistry::Set"));
    registry.Get(kNone, name, raw);
    EXPECT_EQ(raw.GetSize(), 2u) << "no text is written as one zero unit";

    CBuffer bytes(3);
    bytes.GetData()[0] = 9;
    ExpectResult(registry.Set(kNone, name, bytes), 1, TEXT("CRegistry::Set"));
    CBuffer back(0);
    ExpectResult(registry.Get(kNone, name, back), 1, TEXT("CRegistry::Get"));
    ASSERT_EQ(back.GetSize(), 3u);
    EXPECT_EQ(back.GetData()[0], 9);

    CBuffer empty(0);
    // A buffer without bytes is refused and leaves no value behind, so an empty binary value
    // cannot be stored this way.
    ExpectResult(registry.Set(kNone, CCharacters(TEXT("other")), empty), -7, TEXT("CRegistry::Set"));
    EXPECT_FALSE(registry.Exist(kNone, CCharacters(TEXT("other"))));
}

TEST_F(Registry, WriteThatCannotCreateTheKeyCarriesTheRawWritesName)
{
    // A hive that Wine would reject is never written.
    if (!HiveFilesVisible())
        GTEST_SKIP() << "needs a hive file that Wine rejects";
    WriteFile("user.reg", "WINE REGISTRY Version 3\n");
    CRegistry registry(4, CCharacters(TEST_KEY("Test")), 0);
    const CCharacters name(TEXT("v"));
    ExpectResult(registry.Set(kNone, name, DWORD(1)), -7, TEXT("CRegistry::Get"));
    ExpectResult(registry.Set(kNone, name, CCharacters(TEXT("t"))), -7, TEXT("CRegistry::Get"));
    CBuffer data(4);
    ExpectResult(registry.Set(kNone, name, data), -7, TEXT("CRegistry::Set"));
    // Comparing the whole content shows that the failed writes neither replaced the file nor added
    // to it.
    EXPECT_EQ(ReadFile("user.reg"), "WINE REGISTRY Version 3\n");
}

TEST_F(Registry, DeleteValueAndDeleteTree)
{
    CRegistry registry(4, CCharacters(TEST_KEY("Tree")), 0);
    const CCharacters name(TEXT("v"));
    registry.Set(kNone, name, DWORD(1));
    ExpectResult(registry.Delete(kNone, name), 1, TEXT("CRegistry::Delete"));
    EXPECT_FALSE(registry.Exist(kNone, name));
    // The value has just been deleted, so the same call now fails: deleting twice is not counted
    // as success.
    ExpectResult(registry.Delete(kNone, name), -7, TEXT("CRegistry::Delete"));

    // Deleting a value below an absent key creates the key.
    ExpectResult(registry.Delete(CCharacters(TEXT("New")), name), -7, TEXT("CRegistry::Delete"));
    // The deletion reported -7, yet the key is there afterwards; a failed call can still change
    // the registry.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TEST_KEY("Tree\\New")));

    // Branches of different depth: A holds B and F, and B holds C and E. The deletion has to work
    // down through several levels and across siblings.
    for (LPCWSTR path : {TEXT("A\\B\\C\\D"), TEXT("A\\B\\E"), TEXT("A\\F"), TEXT("G")})
        registry.Set(CCharacters(path), name, DWORD(2));
    ExpectResult(registry.Delete(kNone, kNone), 1, TEXT("CRegistry::Delete"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, TEST_KEY("Tree")));
    // The deletion takes the key of the CRegistry itself along but must stop there.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TestSupport::kSandboxKey)) << "its parent stays";
    ExpectResult(registry.Delete(kNone, kNone), -7, TEXT("CRegistry::Delete")); // absent key

    CRegistry rootless(4, CCharacters(TEXT("")), 0);
    ExpectResult(rootless.Delete(kNone, kNone), -7, TEXT("CRegistry::Delete"));
    // This key would have gone if the refused call had started to delete at the root.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TEXT("Software")));
}

TEST_F(Registry, SubkeyNameLongerThanTheEnumerationBufferEndsTheDeletion)
{
    // Wine takes key names of 256 units, one more than the 256-unit
    // enumeration buffer holds with its zero unit.
    const WString longName(256, TEXT('n'));
    CRegistry registry(4, CCharacters(TEST_KEY("Long")), 0);
    // "a" is listed before the long name, so it is already deleted when the enumeration fails.
    ASSERT_EQ(registry.Set(CCharacters(TEXT("a")), CCharacters(TEXT("v")), DWORD(1)).GetCode(), 1);
    ASSERT_EQ(registry.Set(CCharacters(longName.c_str()), CCharacters(TEXT("v")), DWORD(1)).GetCode(), 1);
    // The tree is left half deleted, with nothing restored. After a -7 a caller cannot assume that
    // the tree is still whole.
    ExpectResult(registry.Delete(kNone, kNone), -7, TEXT("CRegistry::Delete"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, TEST_KEY("Long\\a"))) << "deleted before";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, TEST_KEY("Long")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, (WString(TEST_KEY("Long\\")) + longName).c_str()));
    if (HiveFilesVisible()) {
        // The long key must also still be in the file, not just in what the registry calls answer.
        EXPECT_NE(ReadFile("user.reg").find(std::string(256, 'n')), std::string::npos);
    }
}

TEST_F(Registry, PathJoining)
{
    // The value is written through base and sub and read back through full alone, so the read
    // succeeds if the joined path leads to the same key.
    struct Row {
        LPCWSTR base;
        LPCWSTR sub;
        LPCWSTR full;
    };
    const Row rows[] = {
        {TEST_KEY("A\\B"), TEXT("C\\D"), TEST_KEY("A\\B\\C\\D")},
        {TEST_KEY("A\\B"), TEXT(""), TEST_KEY("A\\B")},
        {TEXT(""), TEST_KEY("C\\D"), TEST_KEY("C\\D")},
        // Two separators in a row reach the registry, which takes them as one.
        {TEST_KEY("A\\B\\"), TEXT("C"), TEST_KEY("A\\B\\C")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(CCharacters(row.full).GetAnsi());
        const RowPrefix fresh(*this);
        CRegistry registry(4, CCharacters(row.base), 0);
        ASSERT_EQ(registry.Set(CCharacters(row.sub), CCharacters(TEXT("v")), DWORD(3)).GetCode(), 1);
        CRegistry direct(4, CCharacters(row.full), 0);
        // The default of 0 stands for a value not found there, as the write above stored 3.
        EXPECT_EQ(direct.Get(kNone, CCharacters(TEXT("v")), DWORD(0)), 3u);
    }
}

TEST_F(Registry, FailedWritesLeaveTheRegistryCallsErrorInTheLastError)
{
    // The result says only -7; the caller that must say why reads the
    // failed call's own error where a Windows caller would: GetLastError.
    CRegistry tree(4, CCharacters(TEST_KEY("Tree")), 0);
    // Serves two rows below: the key exists but has no value "v", and its one subkey has a name
    // too long to list.
    ASSERT_EQ(tree.Set(CCharacters(WString(256, TEXT('n')).c_str()), CCharacters(TEXT("v")), DWORD(1)).GetCode(), 1);
    CRegistry absent(4, CCharacters(TEST_KEY("Absent")), 0);
    CRegistry rootless(5, CCharacters(TEST_KEY("Test")), 0);
    const CCharacters name(TEXT("v"));
    struct Row {
        const char* what;
        // Kept as a function so that the call runs inside the loop, right after the last error is
        // set. The lambdas refer to the objects above, which outlive the table.
        std::function<CError()> call;
        DWORD error;
    };
    const Row rows[] = {
        {"DWORD write without a root key", [&] { return rootless.Set(kNone, name, DWORD(1)); }, ERROR_INVALID_HANDLE},
        {"text write without a root key", [&] { return rootless.Set(kNone, name, CCharacters(TEXT("t"))); },
         ERROR_INVALID_HANDLE},
        {"deletion of an absent key", [&] { return absent.Delete(kNone, kNone); }, ERROR_FILE_NOT_FOUND},
        {"deletion of an absent value", [&] { return tree.Delete(kNone, name); }, ERROR_FILE_NOT_FOUND},
        // The enumeration's buffer cannot take the 256-unit name.
        {"deletion of a tree with a name too long to list", [&] { return tree.Delete(kNone, kNone); },
         ERROR_MORE_DATA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A mark that none of the rows expects. Had the failed call not set the last error, the
        // mark would still be there and the comparison would fail.
        SetLastError(0xDEAD);
        const CError result = row.call();
        EXPECT_EQ(result.GetCode(), -7);
        EXPECT_EQ(GetLastError(), row.error);
    }
}

TEST_F(Registry, WriteToAHiveWineRejectsSaysCorrupt)
{
    if (!HiveFilesVisible())
        GTEST_SKIP() << "needs a hive file that Wine rejects";
    WriteFile("system.reg", "WINE REGISTRY Version 3\n");
    // Code 1 leads to the machine root, which Wine keeps in system.reg, whereas code 4 goes to
    // user.reg.
    CRegistry machine(1, CCharacters(TEST_KEY("Test")), 0);
    SetLastError(0xDEAD);
    EXPECT_EQ(machine.Set(kNone, CCharacters(TEXT("v")), DWORD(1)).GetCode(), -7);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_REGISTRY_CORRUPT));
    // Set anew, since the write before left ERROR_REGISTRY_CORRUPT there and the next check needs
    // to see that nothing was written over the mark.
    SetLastError(0xDEAD);
    CBuffer none(0);
    EXPECT_EQ(machine.Set(kNone, CCharacters(TEXT("v")), none).GetCode(), -7) << "no data, no call";
    EXPECT_EQ(GetLastError(), 0xDEADu) << "a failure without a registry call leaves the last error";
}

TEST_F(Registry, ReadsLeaveWhatTheyMetInTheLastError)
{
    // The reads fold failures into their answers; a caller that must not
    // show a state it could not read tells the outcomes apart by the last
    // error, set on success too (Wine's calls leave it as it was).
    Raw(TEST_KEY("Read"), TEXT("dword"), REG_DWORD, {5, 0, 0, 0});
    // The typed reads answer this type with their default, the same as for a missing value; the
    // last error alone shows that the value was found.
    Raw(TEST_KEY("Read"), TEXT("expand"), REG_EXPAND_SZ, {'a', 0, 0, 0});
    CRegistry present(4, CCharacters(TEST_KEY("Read")), 0);
    CRegistry absent(4, CCharacters(TEST_KEY("Absent")), 0);
    CRegistry rootless(5, CCharacters(TEST_KEY("Read")), 0);
    struct Row {
        const char* what;
        // A reference, so several rows share one object, and the object must outlive the table.
        CRegistry& registry;
        LPCWSTR name;
        DWORD error;
    };
    const Row rows[] = {
        {"a DWORD found", present, TEXT("dword"), ERROR_SUCCESS},
        {"a value of a type without a kind is found too", present, TEXT("expand"), ERROR_SUCCESS},
        {"a value not there", present, TEXT("missing"), ERROR_FILE_NOT_FOUND},
        {"a key not there", absent, TEXT("dword"), ERROR_FILE_NOT_FOUND},
        {"a read that cannot be made", rootless, TEXT("dword"), ERROR_INVALID_HANDLE},
    };
    // The answers are dropped on purpose, as just the last error counts here. Five ways to read,
    // each tried on five rows, make 25 combinations.
    const std::pair<const char*, std::function<void(CRegistry&, const CCharacters&)>> reads[] = {
        {"Exist", [](CRegistry& r, const CCharacters& n) { r.Exist(kNone, n); }},
        {"Get DWORD", [](CRegistry& r, const CCharacters& n) { r.Get(kNone, n, DWORD(7)); }},
        {"Get bool", [](CRegistry& r, const CCharacters& n) { r.Get(kNone, n, true); }},
        {"Get text", [](CRegistry& r, const CCharacters& n) { r.Get(kNone, n, CCharacters(TEXT("d"))); }},
        {"Get bytes",
         [](CRegistry& r, const CCharacters& n) {
             CBuffer data(0);
             r.Get(kNone, n, data);
         }},
    };
    for (const Row& row : rows) {
        for (const auto& read : reads) {
            SCOPED_TRACE(std::string(read.first) + ": " + row.what);
            // Without this mark a 0 left over from an earlier call would pass for the
            // ERROR_SUCCESS that a successful read has to set itself.
            SetLastError(0xDEAD);
            read.second(row.registry, CCharacters(row.name));
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
    // What the answers fold, the last error keeps apart: the same default
    // for "not there" and for "could not read".
    EXPECT_EQ(absent.Get(kNone, CCharacters(TEXT("dword")), DWORD(7)), 7u);
    // Same 7 as for the absent key above, although here the root code 5 kept the read from being
    // made at all.
    EXPECT_EQ(rootless.Get(kNone, CCharacters(TEXT("dword")), DWORD(7)), 7u);
}

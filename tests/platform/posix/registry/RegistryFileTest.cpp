// The Wine file format: what Wine wrote reads and writes back byte for byte,
// and a write changes only the blocks it touches.
#include "platform/posix/registry/BracketScan.h"
#include "platform/posix/registry/RegistryFile.h"
#include "platform/posix/registry/RegistryFileWriter.h"
#include "platform/posix/registry/RegistryPaths.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace posix_registry;

namespace {

// Verbatim from a user.reg written by Wine 8.0 (two blocks left out).
const char kWineSample[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\RTest] 1797911248\n"
    "#time=1dd91c72a29fea2\n"
    "@=\"default text\"\n"
    "\"bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
    "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n"
    "\"dw\"=dword:12345678\n"
    "\"dwbe\"=hex(5):04,03,02,01\n"
    "\"dwdec\"=dword:0000002a\n"
    "\"empty\"=\"\"\n"
    "\"emptybin\"=hex:\n"
    "\"expand\"=str(2):\"%SystemRoot%\\\\system32\"\n"
    "\"hexnext\"=\"\\x00e9a \\x00e91 \\xe9z\"\n"
    "\"multi\"=str(7):\"one\\0two\\0three\\0\"\n"
    "\"name \\\"q\\\" \\\\ b\"=\"x\"\n"
    "\"none\"=hex(0):61,00,62,00,63,00,00,00\n"
    "\"qw\"=hex(b):88,77,66,55,44,33,22,11\n"
    "\"sz\"=\"plain \\\"quoted\\\" back\\\\slash =eq [br]\"\n"
    "\"tab\"=\"a\\tb\"\n"
    "\"uni\"=\"caf\\xe9 \\x4e2d\\x6587 \\xd83d\\xde00 \\x3a9mega\"\n"
    "\n"
    "[Software\\\\RTest\\\\Sub \\[x\\] \"q\" \\xe9] 1797911247\n"
    "#time=1dd91c729f39e70\n"
    "@=\"\"\n";

std::vector<BYTE> Units(const std::u16string& text)
{
    std::vector<BYTE> bytes;
    for (char16_t u : text) {
        bytes.push_back(BYTE(u));
        bytes.push_back(BYTE(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

const RegKey* Key(const Hive& hive, std::initializer_list<const char16_t*> path)
{
    const RegKey* key = &hive.Root();
    for (const char16_t* element : path) {
        key = key->FindSubkey(Fold(element));
        if (!key)
            return nullptr;
    }
    return key;
}

} // namespace

TEST(RegistryFile, ReadsEveryTypeWineWrites)
{
    Hive hive(HiveKind::User);
    ASSERT_TRUE(hive.Parse(kWineSample));
    EXPECT_EQ(hive.Arch(), "win64");
    const RegKey* key = Key(hive, {u"SOFTWARE", u"rtest"});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, u"RTest") << "the spelling is kept";

    struct Row {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<BYTE> bin;
    for (int i = 0; i < 48; ++i)
        bin.push_back(BYTE(i));
    const Row rows[] = {
        {u"", REG_SZ, Units(u"default text")},
        {u"bin", REG_BINARY, bin},
        {u"DW", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {u"dwbe", REG_DWORD_BIG_ENDIAN, {4, 3, 2, 1}},
        {u"empty", REG_SZ, {0, 0}},
        {u"emptybin", REG_BINARY, {}},
        {u"expand", REG_EXPAND_SZ, Units(u"%SystemRoot%\\system32")},
        {u"hexnext", REG_SZ, Units(u"\u00e9a \u00e91 \u00e9z")},
        {u"multi", REG_MULTI_SZ, Units(std::u16string(u"one\0two\0three\0", 14))},
        {u"name \"q\" \\ b", REG_SZ, Units(u"x")},
        {u"none", REG_NONE, {0x61, 0, 0x62, 0, 0x63, 0, 0, 0}},
        {u"qw", REG_QWORD, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {u"sz", REG_SZ, Units(u"plain \"quoted\" back\\slash =eq [br]")},
        {u"tab", REG_SZ, Units(u"a\tb")},
        {u"uni", REG_SZ, Units(u"caf\u00e9 \u4e2d\u6587 \U0001F600 \u03a9mega")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)));
        const RegValue* value = key->FindValue(Fold(row.name));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, row.type);
        EXPECT_EQ(value->data, row.data);
    }
    const RegKey* sub = Key(hive, {u"Software", u"RTest", u"sub [x] \"q\" \u00c9"});
    ASSERT_NE(sub, nullptr) << "case folds beyond ASCII";
    EXPECT_EQ(sub->name, u"Sub [x] \"q\" \u00e9");
}

TEST(RegistryFile, UnchangedHiveWritesBackByteForByte)
{
    Hive hive(HiveKind::User);
    ASSERT_TRUE(hive.Parse(kWineSample));
    EXPECT_EQ(hive.Serialize(), kWineSample);
}

TEST(RegistryFile, ChangedBlockIsWrittenAsWineWritesIt)
{
    Hive hive(HiveKind::User);
    ASSERT_TRUE(hive.Parse(kWineSample));
    RegKey* key = const_cast<RegKey*>(Key(hive, {u"Software", u"RTest"}));
    Hive::Touch(*key);
    const std::string written = hive.Serialize();
    // Same values, new time: everything but the two time lines stays.
    const std::string sample(kWineSample);
    const size_t timeLine = sample.find("[Software\\\\RTest] ");
    const size_t valuesStart = sample.find("@=\"default text\"");
    EXPECT_EQ(written.substr(0, timeLine), sample.substr(0, timeLine));
    EXPECT_EQ(written.substr(written.find("@=\"default text\"")), sample.substr(valuesStart));
}

TEST(RegistryFile, WriterEscapesAndWrapsAsWine)
{
    Hive hive(HiveKind::User);
    hive.StartEmpty("win64");
    RegKey* key = hive.Root().AddSubkey(u"K");
    Hive::Touch(*key);
    key->SetValue(u"s", REG_SZ, Units(std::u16string(u"A\0" u"1\u00e9a\x01" u"2", 7)));
    key->SetValue(u"noterm", REG_SZ, {0x41, 0, 0x42, 0});
    key->SetValue(u"dw2", REG_DWORD, {0x44, 0x33});
    key->SetValue(u"big", 0x12345678, {0xde, 0xad});
    std::vector<BYTE> long100(30, 0xab);
    key->SetValue(std::u16string(100, u'N'), REG_BINARY, {0, 1, 2});
    key->SetValue(u"bin", REG_BINARY, long100);
    const std::string out = hive.Serialize();
    EXPECT_NE(out.find("\"s\"=\"A\\0001\\x00e9a\\0012\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\"noterm\"=hex(1):41,00,42,00\n"), std::string::npos);
    EXPECT_NE(out.find("\"dw2\"=hex(4):44,33\n"), std::string::npos);
    EXPECT_NE(out.find("\"big\"=hex(12345678):de,ad\n"), std::string::npos);
    EXPECT_NE(out.find("\"bin\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,"
                       "ab,ab,ab,\\\n  ab,ab,ab,ab,ab,ab,ab\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("=hex:00,\\\n  01,02\n"), std::string::npos) << "a long name breaks at once";

    Hive again(HiveKind::User);
    ASSERT_TRUE(again.Parse(out));
    EXPECT_EQ(again.Serialize(), out) << "what it writes reads back the same";
}

TEST(RegistryFile, FilesWineRejectsAreInvalid)
{
    for (const char* content :
         {"WINE REGISTRY Version 3\n", "WINE REGISTRY Version 2 \n", "",
          "WINE REGISTRY Version 2\n#arch=win65\n[A]\n", "REGEDIT4\n"}) {
        SCOPED_TRACE(content);
        Hive hive(HiveKind::Machine);
        EXPECT_FALSE(hive.Parse(content));
        EXPECT_TRUE(hive.Root().subkeys.empty());
    }
    Hive lenient(HiveKind::Machine);
    EXPECT_TRUE(lenient.Parse("WINE REGISTRY Version 2\r\n\r\n  [A\\\\B]\r\n  \"v\" = dword:12zz\r\n"
                              "\"m\"=foo:\"x\"\n"));
    const RegKey* key = Key(lenient, {u"a", u"b"});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->FindValue(u"v")->data, (std::vector<BYTE>{0x12, 0, 0, 0}));
    EXPECT_EQ(key->FindValue(u"m")->type, DWORD(REG_NONE)) << "malformed: kept as REG_NONE";
}

TEST(RegistryFile, HexContinuationAndRepeatedKeysReadAsWineReadsThem)
{
    // A hex value continues onto the next line after a trailing backslash;
    // when that line is not hex, the value is malformed and the line is gone
    // (here a key line, so the values after it stay with [A]). A line that
    // merely follows a failed value is read as usual.
    const char* content = "WINE REGISTRY Version 2\n"
                          "\n[A] 1\n\"h\"=hex:01,02,\\\n  03\n\"bad\"=hex:0z,\\\n\"next\"=dword:7\n"
                          "\"cut\"=hex:01,\\\n[B] 1\n\"b\"=dword:1\n"
                          "\n[C] 1\n\"first\"=dword:1\n"
                          "\n[C] 1\n\"second\"=dword:2\n\"first\"=dword:3\n";
    Hive hive(HiveKind::Machine);
    ASSERT_TRUE(hive.Parse(content));
    const RegKey* a = Key(hive, {u"A"});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FindValue(u"h")->data, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(a->FindValue(u"bad")->type, DWORD(REG_NONE));
    ASSERT_NE(a->FindValue(u"next"), nullptr);
    EXPECT_EQ(a->FindValue(u"cut")->type, DWORD(REG_NONE));
    EXPECT_EQ(Key(hive, {u"B"}), nullptr);
    EXPECT_NE(a->FindValue(u"b"), nullptr);

    const RegKey* c = Key(hive, {u"C"});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->Values().size(), 2u) << "the two blocks of one key are merged";
    EXPECT_EQ(c->FindValue(u"first")->data, (std::vector<BYTE>{3, 0, 0, 0})) << "the last wins";
    EXPECT_EQ(hive.Serialize(), content) << "unchanged, the file keeps its bytes";
    Hive::Touch(*const_cast<RegKey*>(c));
    const std::string out = hive.Serialize();
    EXPECT_EQ(out.find("[C]"), out.rfind("[C]")) << "changed, written once:\n" << out;
    EXPECT_NE(out.find("\"first\"=dword:00000003\n\"second\"=dword:00000002\n"), std::string::npos);
}

namespace {

// Every key of a hive's whole tree with its path below the root.
void EveryKey(const RegKey& key, std::vector<std::u16string>& path,
              std::vector<std::pair<std::vector<std::u16string>, const RegKey*>>& out)
{
    out.push_back({path, &key});
    for (const auto& child : key.subkeys) {
        path.push_back(child->name);
        EveryKey(*child, path, out);
        path.pop_back();
    }
}

// A path as a trace shows it, each unit cut to a byte: enough to tell the
// rows apart.
std::string Spelled(const std::vector<std::u16string>& path)
{
    std::string text;
    for (const auto& element : path)
        text += std::string(element.begin(), element.end()) + "\\";
    return text;
}

// A key found without the tree is the tree's own: spelled the same, a link
// when it is one, with the same values.
void ExpectSameKey(const RegKey* found, const RegKey* expected)
{
    ASSERT_EQ(found != nullptr, expected != nullptr);
    if (!found)
        return;
    EXPECT_EQ(found->Path(), expected->Path()) << "spelling";
    EXPECT_EQ(found->isLink, expected->isLink);
    ASSERT_EQ(found->Values().size(), expected->Values().size());
    for (size_t v = 0; v < found->Values().size(); ++v) {
        EXPECT_EQ(found->Values()[v].name, expected->Values()[v].name);
        EXPECT_EQ(found->Values()[v].type, expected->Values()[v].type);
        EXPECT_EQ(found->Values()[v].data, expected->Values()[v].data);
    }
}

const RegKey* InTree(const Hive& full, const std::vector<std::u16string>& path)
{
    const RegKey* key = &full.Root();
    for (const auto& element : path)
        key = key ? key->FindSubkey(Fold(element)) : nullptr;
    return key;
}

} // namespace

TEST(RegistryFile, LookupsWithoutTheTreeAgreeWithTheTree)
{
    // Plain names, names in another case, escaped and non-ASCII names, a
    // link, a key named twice, a malformed key line, a value that goes on
    // over a key line, a stray byte, and keys that exist only through their
    // subkeys.
    const std::string content = std::string(kWineSample) +
                                "\n[Software\\\\Linked] 1\n#link\n\"SymbolicLinkValue\"=hex(6):41,00\n"
                                "\n[Software\\\\Twice] 1\n\"a\"=dword:1\n"
                                "\n[Software\\\\Other] 1\n"
                                "\n[Software\\\\Twice] 1\n\"b\"=dword:2\n"
                                "\n[Software\\\\Broken 1700000000\n\"lost\"=dword:3\n"
                                "\n[Software\\\\Cut] 1\n\"h\"=hex:01,\\\n[Software\\\\Swallowed] 1\n\"s\"=dword:4\n"
                                "\n[Deep\\\\A\\\\B\\\\C] 1\n\"c\"=\"x\"\n"
                                "\n[Escaped\\\\\\x41b] 1\n\"e\"=dword:5\n"
                                // A stray byte that decodes to nothing: the block of Software itself.
                                "\n[Software\\\\\xb8] 1\n\"stray\"=dword:6\n";
    Hive full(HiveKind::User);
    ASSERT_TRUE(full.Parse(content));
    std::vector<std::pair<std::vector<std::u16string>, const RegKey*>> keys;
    std::vector<std::u16string> path;
    EveryKey(full.Root(), path, keys);

    std::vector<std::vector<std::u16string>> asked;
    for (const auto& [keyPath, key] : keys)
        asked.push_back(keyPath);
    const std::vector<std::vector<std::u16string>> more = {
        {u"SOFTWARE", u"rtest"}, {u"software", u"twice"}, {u"Software", u"Broken 1700000000"},
        {u"Software", u"Broken"}, {u"Software", u"Swallowed"}, {u"Deep", u"a"}, {u"Deep", u"A", u"B", u"X"},
        {u"Missing"}, {u"Escaped", u"AB"}, {u"Software", u"RTest", u"Sub [x] \"q\" \u00c9"}};
    asked.insert(asked.end(), more.begin(), more.end());
    for (const auto& wanted : asked) {
        SCOPED_TRACE(Spelled(wanted));
        // A fresh hive each time, so the tree is never built by an earlier row.
        Hive fast(HiveKind::User);
        ASSERT_TRUE(fast.Parse(content));
        const RegKey* expected = full.Root().FindSubkey(u"") ? nullptr : &full.Root();
        for (const auto& element : wanted)
            expected = expected ? expected->FindSubkey(Fold(element)) : nullptr;
        ExpectSameKey(fast.Find(wanted), expected);
    }

    // Plain names off the troubled keys are found without building the tree.
    for (const std::vector<std::u16string>& plain :
         std::vector<std::vector<std::u16string>>{{u"software", u"RTEST"}, {u"Deep", u"A", u"B", u"C"}, {u"Missing"}}) {
        Hive fast(HiveKind::User);
        ASSERT_TRUE(fast.Parse(content));
        fast.Find(plain);
        EXPECT_FALSE(fast.TreeBuilt()) << std::string(plain[0].begin(), plain[0].end());
    }
}

TEST(RegistryFile, ANameIsRuledOutOnlyWhenNoSpellingOfItIsInTheFile)
{
    const std::string header = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    struct Row {
        const char* body;
        bool mayName;
    };
    const Row rows[] = {
        {"\n[Software\\\\Wine] 1\n\"p\"=\"C:\\\\x\"\n\"h\"=hex:01,\\\n  02\n", false},
        {"\n[Software\\\\Wow6432Node] 1\n", true},
        {"\n[SOFTWARE\\\\WOW6432NODE\\\\X] 1\n", true},
        {"\n[Software\\\\Wow\\x36432Node] 1\n", true}, // an escape spells the digit
        {"\n[Software] 1\n\"v\"=\"6432\"\n", true},    // the bytes appear, here in a value: maybe
        {"\n[Software\\\\Wow\\066432Node] 1\n", true},           // an octal escape
        {"\n[Software\\\\Wow\xe0\x80\xb6" "432Node] 1\n", true}, // an overlong form of '6'
        {"\n[Software\\\\Wow64\xd0" "32Node] 1\n", true},         // a byte the reader drops joins the digits
        {"\n[Control Panel\\\\\\xd83c\\xdf0e] 1\n\"q\"=\"a\\\"b\"\n", false}, // escapes spelling other characters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        Hive hive(HiveKind::User);
        ASSERT_TRUE(hive.Parse(header + row.body));
        EXPECT_EQ(hive.MayNameKey(u"wow6432node"), row.mayName);
        EXPECT_FALSE(hive.TreeBuilt());
        // Never wrong where the tree has the key.
        bool inTree = false;
        std::vector<std::pair<std::vector<std::u16string>, const RegKey*>> keys;
        std::vector<std::u16string> path;
        EveryKey(hive.Root(), path, keys);
        for (const auto& entry : keys)
            inTree = inTree || entry.second->folded == u"wow6432node";
        EXPECT_TRUE(!inTree || row.mayName);
    }
    Hive hive(HiveKind::User);
    ASSERT_TRUE(hive.Parse(header));
    EXPECT_TRUE(hive.MayNameKey(u"software")) << "a name of letters alone is never ruled out";
}

TEST(RegistryFile, LookupsAlongALongPathSeeEverySpellingOfItsKeyLines)
{
    // The scan compares a key line's first bytes with the wanted path at
    // once and passes over a line whose first differing byte is plain and
    // at a depth where the keys of the path are known already. Each row is
    // a key line of the path (or off it) spelled so that its first
    // difference is a byte that is not plain: an escape, even of the
    // separator itself; a byte beyond ASCII that decodes to nothing; an
    // empty element; another case; the closing bracket of a key on the path.
    // The line before a row makes the path's first six keys known (or only
    // the first); long lines after it keep the comparison inside the file.
    const std::vector<std::u16string> path = {u"Software", u"Wow6432Node", u"Microsoft", u"Office",
                                              u"Excel",    u"Addins",      u"TrapWithAName.LongerThanThePattern"};
    const std::string known = "\n[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\Other] 1\n";
    const struct {
        std::string before;
        const char* line;
    } rows[] = {
        {known, "[Software\\x5cWow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        {known, "[Software\\\\Wow6432Node\\x5c\\x5cMicrosoft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        {known, "[SOFTWARE\\\\WOW6432NODE\\\\MICROSOFT\\\\OFFICE\\\\EXCEL\\\\ADDINS\\\\TRAPWITHANAME.LONGERTHANTHEPATTERN] 1"},
        {known, "[Software\\\\Wow6432Node\\\\Micro\\x73oft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        {known, "[Software\\\\Wow6432Node\\\\Microsoft\\\\\xb8\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        {known, "[Software\\\\Wow6432Node\\\\\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        {known, "[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePatterN] 1"},
        {known, "[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePatternX] 1"},
        {known, "[Software\\\\Wow6432Node\\\\Microsoft] 1"},
        {known, "[Software\\\\Wow6432Node\\\\Microsofu\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        {known, "[Software\\\\Wow6432NodeX\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
        // Parting below the known depth, this line shows Wow6432Node.
        {"\n[Software] 1\n", "[Software\\\\Wow6432Node\\\\Microsofu\\\\Office\\\\Excel\\\\Addins\\\\TrapWithAName.LongerThanThePattern] 1"},
    };
    const std::string filler =
        "\n[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\{00000000-0000-0000-0000-000000000000}] 1\n"
        "\"filler\"=\"[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins]\"\n";
    // Both loops of the scan: AVX2 where the processor has it, and SSE2.
    struct ScanWidth {
        explicit ScanWidth(bool avx2) { AllowAvx2Scan(avx2); }
        ~ScanWidth() { AllowAvx2Scan(true); }
    };
    for (const bool avx2 : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(avx2 ? "AVX2 " : "SSE2 ") + row.before + row.line);
            const ScanWidth width(avx2);
            const std::string content = "WINE REGISTRY Version 2\n\n#arch=win64\n" + filler + row.before + filler + "\n" +
                                        row.line + "\n\"found\"=dword:7\n" + filler + filler;
            Hive full(HiveKind::Machine);
            ASSERT_TRUE(full.Parse(content));
            Hive fast(HiveKind::Machine);
            ASSERT_TRUE(fast.Parse(content));
            const RegKey* covered = &fast.Cover(path);
            const RegKey* expected = &full.Root();
            for (const std::u16string& element : path) {
                covered = covered ? covered->FindSubkey(Fold(element)) : nullptr;
                expected = expected ? expected->FindSubkey(Fold(element)) : nullptr;
                ASSERT_EQ(covered != nullptr, expected != nullptr) << std::string(element.begin(), element.end());
                if (!expected)
                    break;
                EXPECT_EQ(covered->Path(), expected->Path());
                ASSERT_EQ(covered->Values().size(), expected->Values().size());
                for (size_t v = 0; v < expected->Values().size(); ++v)
                    EXPECT_EQ(covered->Values()[v].data, expected->Values()[v].data);
            }
        }
    }
}

namespace {

const char kMachineHeader[] = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";

std::string Block(const std::string& path, const std::string& lines = "\"v\"=dword:00000001\n")
{
    return "\n[" + path + "] 1700000000\n#time=1d9a0e1a3c00000\n" + lines;
}

// A #link key's block, leading to target in the machine hive.
std::string LinkBlock(const std::string& path, const std::string& target)
{
    std::string data = "hex(6):";
    for (size_t i = 0; i < target.size(); ++i) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%s%02x,00", i ? "," : "", unsigned(static_cast<unsigned char>(target[i])));
        data += byte;
    }
    return Block(path, "#link\n\"SymbolicLinkValue\"=" + data + "\n");
}

// A hive in Wine's order with the shapes the traps need: siblings that sort
// by their fold (apple, banana, Cherry), a key without a block of its own
// above one child (Empty), a #link to A, the 32-bit view's node.
std::string OrderedHive()
{
    return std::string(kMachineHeader) + Block("A") + Block("A\\\\apple") + Block("A\\\\Cherry") +
           Block("A\\\\Cherry\\\\Pit") + Block("Empty\\\\Only") + LinkBlock("Link", "\\Registry\\Machine\\A") +
           Block("Software\\\\Wow6432Node\\\\X");
}

using Change = std::function<void(Hive&)>;

void SetValue(Hive& hive, const KeyPath& path)
{
    RegKey* key = Walk(hive, path, false);
    ASSERT_NE(key, nullptr);
    key->SetValue(u"New", REG_DWORD, {7, 0, 0, 0});
    Hive::Touch(*key);
}

void MakeKey(Hive& hive, const KeyPath& path)
{
    ASSERT_NE(Walk(hive, path, true), nullptr);
}

void DeleteKey(Hive& hive, const KeyPath& path)
{
    RegKey* key = Walk(hive, path, false);
    ASSERT_NE(key, nullptr);
    ASSERT_FALSE(hive.HasSubkeys(*key));
    RegKey* parent = key->parent;
    hive.RemoveKey(*key);
    Hive::Touch(*parent);
}

} // namespace

// An open that may create indexes the file's blocks for the change to come,
// and its look-ups, and those after it, are answered from that index: the
// same keys as the tree's, however the path is spelled, for keys with and
// without a block of their own, links, the 32-bit view, and keys that are
// not there.
TEST(RegistryFile, LookupsFromTheBlockIndexAgreeWithTheTree)
{
    const std::string content = OrderedHive();
    Hive full(HiveKind::Machine);
    ASSERT_TRUE(full.Parse(content));
    std::vector<std::pair<std::vector<std::u16string>, const RegKey*>> keys;
    std::vector<std::u16string> path;
    EveryKey(full.Root(), path, keys);
    std::vector<std::vector<std::u16string>> asked;
    for (const auto& [keyPath, key] : keys) {
        asked.push_back(keyPath);
        std::vector<std::u16string> beside = keyPath;
        beside.push_back(u"Missing");
        asked.push_back(beside);
    }
    const std::vector<std::vector<std::u16string>> more = {
        {u"a", u"CHERRY", u"pit"}, {u"EMPTY"}, {u"empty", u"only"}, {u"A", u"Banana"}, {u"B"}, {u"Zebra"},
        {u"software", u"WOW6432NODE", u"x"}, {u"Software", u"X"}, {u"Link", u"apple"}};
    asked.insert(asked.end(), more.begin(), more.end());

    Hive shared(HiveKind::Machine); // its look-ups add to one another
    ASSERT_TRUE(shared.Parse(content));
    shared.IndexForEdits();
    for (const auto& wanted : asked) {
        SCOPED_TRACE(Spelled(wanted));
        Hive fresh(HiveKind::Machine);
        ASSERT_TRUE(fresh.Parse(content));
        fresh.IndexForEdits();
        ExpectSameKey(fresh.Find(wanted), InTree(full, wanted));
        ExpectSameKey(shared.Find(wanted), InTree(full, wanted));
        EXPECT_FALSE(fresh.TreeBuilt());
    }
    EXPECT_FALSE(shared.TreeBuilt());
}

// A change of a file in Wine's order is made in its bytes, without its
// whole tree, and writes the file the tree writes for the same change; a
// file not in that order, or naming a key twice, goes through the tree.
TEST(RegistryFile, BlockEditsWriteWhatTheTreeWrites)
{
    const std::string ordered = OrderedHive();
    struct Case {
        const char* what;
        std::string content;
        Change change;
        bool inBlocks;
        std::string expected; // a run of the written file, in this order
    };
    const std::string header(kMachineHeader);
    const Case cases[] = {
        {"a value set in a key between others", ordered, [](Hive& h) { SetValue(h, {u"A", u"apple"}); }, true,
         "[A\\\\apple] "},
        {"a new sibling sorts by its fold, its parent gets the time", ordered,
         [](Hive& h) { MakeKey(h, {u"A", u"banana"}); }, true,
         "\n[A] 1797917221\n#time=1dd91d5124b6998\n\"v\"=dword:00000001\n" + Block("A\\\\apple") +
             "\n[A\\\\banana] 1797917221\n#time=1dd91d5124b6998\n" + Block("A\\\\Cherry")},
        {"a path of new keys writes only its last", ordered,
         [](Hive& h) { MakeKey(h, {u"B", u"C", u"D"}); }, true, "\n[B\\\\C\\\\D] 1797917221\n#time=1dd91d5124b6998\n"},
        {"the last child of a key without a block: the parent gets one", ordered,
         [](Hive& h) { DeleteKey(h, {u"Empty", u"Only"}); }, true,
         Block("A\\\\Cherry\\\\Pit") + "\n[Empty] 1797917221\n#time=1dd91d5124b6998\n\n[Link]"},
        {"a leaf deleted", ordered, [](Hive& h) { DeleteKey(h, {u"A", u"Cherry", u"Pit"}); }, true,
         "\n[A\\\\Cherry] 1797917221\n#time=1dd91d5124b6998\n\"v\"=dword:00000001\n\n[Empty\\\\Only]"},
        {"a value set through a #link", ordered, [](Hive& h) { SetValue(h, {u"Link", u"apple"}); }, true,
         "\n[A\\\\apple] 1797917221\n#time=1dd91d5124b6998\n\"New\"=dword:00000007\n"},
        {"a key made in the 32-bit view", ordered,
         [](Hive& h) { MakeKey(h, {u"Software", u"Wow6432Node", u"Y"}); }, true,
         Block("Software\\\\Wow6432Node\\\\X") + "\n[Software\\\\Wow6432Node\\\\Y] "},
        {"a file without its last line feed", ordered + "\"w\"=dword:00000002",
         [](Hive& h) { MakeKey(h, {u"Z"}); }, true, "\"w\"=dword:00000002\n\n[Z] "},
        {"blocks out of order", header + Block("B") + Block("A"), [](Hive& h) { SetValue(h, {u"B"}); }, false,
         Block("A") + "\n[B] "},
        {"a key named twice", header + Block("A") + Block("B") + Block("a", "\"w\"=dword:00000002\n"),
         [](Hive& h) { SetValue(h, {u"B"}); }, false, "\"w\"=dword:00000002\n"},
        {"a key line after a value that goes on", header + Block("A", "\"h\"=hex:00,\\\n") + Block("B"),
         [](Hive& h) { MakeKey(h, {u"C"}); }, false, "\n[C] "},
    };
    FixFiletimeForTests(0x1dd91d5124b6998ull);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hive tree(HiveKind::Machine), blocks(HiveKind::Machine);
        ASSERT_TRUE(tree.Parse(c.content));
        ASSERT_TRUE(blocks.Parse(c.content));
        tree.Root();
        c.change(tree);
        c.change(blocks);
        EXPECT_EQ(blocks.EditsBlocks(), c.inBlocks);
        EXPECT_EQ(blocks.TreeBuilt(), !c.inBlocks);
        const std::string written = tree.Serialize();
        EXPECT_EQ(blocks.Serialize(), written);
        EXPECT_NE(written.find(c.expected), std::string::npos) << written;
    }
    FixFiletimeForTests(0);
}

// After a write the hive is the file it wrote (its bytes put together at
// once, or on their first read): further changes start from those bytes,
// and the keys read back as the tree of that file.
TEST(RegistryFile, BlockEditsFollowOneAnother)
{
    FixFiletimeForTests(0x1dd91d5124b6998ull);
    Hive tree(HiveKind::Machine), blocks(HiveKind::Machine);
    ASSERT_TRUE(tree.Parse(OrderedHive()));
    ASSERT_TRUE(blocks.Parse(OrderedHive()));
    tree.Root();
    const Change steps[] = {
        [](Hive& h) { MakeKey(h, {u"A", u"banana"}); },
        [](Hive& h) { SetValue(h, {u"A", u"banana"}); },
        [](Hive& h) { DeleteKey(h, {u"A", u"banana"}); },
        [](Hive& h) { DeleteKey(h, {u"A", u"apple"}); },
        [](Hive& h) { MakeKey(h, {u"Empty", u"Another"}); },
    };
    bool later = false;
    for (const Change& step : steps) {
        step(tree);
        step(blocks);
        const std::string written = tree.Serialize();
        ASSERT_TRUE(blocks.EditsBlocks());
        SplicedFile pieces;
        blocks.Splice(pieces);
        ASSERT_EQ(pieces.Joined(), written);
        ASSERT_EQ(blocks.Serialize(), written);
        if ((later = !later))
            blocks.RebaseLater(std::move(pieces));
        else
            blocks.Rebase(written);
        EXPECT_FALSE(blocks.TreeBuilt());
        EXPECT_EQ(blocks.Arch(), "win64");
    }
    FixFiletimeForTests(0);
    EXPECT_EQ(Key(blocks, {u"A", u"apple"}), nullptr);
    ASSERT_NE(Key(blocks, {u"A", u"Cherry", u"Pit"}), nullptr);
    EXPECT_NE(Key(blocks, {u"Empty", u"Another"}), nullptr);
}

TEST(BracketScan, ListsEveryBracketOfTheWindowInOrderWithEitherInstructionSet)
{
    // Windows that trip the branch-free listing: empty blocks between full
    // ones, a bracket on a block's first and last byte, a block of nothing
    // else, the widest window.
    struct Row {
        const char* what;
        size_t length;
        bool (*bracketAt)(size_t offset);
    };
    const Row rows[] = {
        {"none", 2048, [](size_t) { return false; }},
        {"first and last byte of each block", 2048, [](size_t o) { return o % 64 == 0 || o % 64 == 63; }},
        {"every byte", 2048, [](size_t) { return true; }},
        {"every third byte", 1024, [](size_t o) { return o % 3 == 0; }},
        {"one block of four, full", 256, [](size_t o) { return o >= 128 && o < 192; }},
        {"the window's last byte only", 2048, [](size_t o) { return o == 2047; }},
        {"one block, one bracket", 64, [](size_t o) { return o == 17; }},
    };
    struct ScanWidth {
        explicit ScanWidth(bool avx2) { AllowAvx2Scan(avx2); }
        ~ScanWidth() { AllowAvx2Scan(true); }
    };
    for (const bool avx2 : {true, false}) {
        const ScanWidth width(avx2);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(avx2 ? "AVX2 " : "SSE2 ") + row.what);
            // A bracket just past the window must not be listed.
            std::string bytes(row.length + 64, '[');
            std::vector<uint16_t> expected;
            for (size_t o = 0; o < row.length; ++o) {
                bytes[o] = row.bracketAt(o) ? '[' : char('a' + o % 26);
                if (row.bracketAt(o))
                    expected.push_back(uint16_t(o));
            }
            std::vector<uint16_t> at(kBracketWindow, 0xFFFF);
            const size_t count = ListBrackets(bytes.data(), row.length, at.data());
            ASSERT_EQ(count, expected.size());
            at.resize(count);
            EXPECT_EQ(at, expected);
        }
    }
}

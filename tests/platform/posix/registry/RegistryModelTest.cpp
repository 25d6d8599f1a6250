// Random sequences of registry calls on short names of mixed case, applied to
// the layer and to a plain model of what Windows answers: every return code
// and every read must agree, and after each sequence the hive file must parse
// and hold exactly the model's keys and values, also as a new process reads
// it. Some sequences run in a writer process that is killed at a random
// moment: the file then holds the model after the last write that finished,
// or after the one it was in.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"

#include "tests/support/TempPrefix.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Name = std::u16string;

// Folds A to Z only, by adding 32 (u'A' is 65, u'a' is 97), so "Bb" and "bB" both become "bb".
// Other characters pass unchanged, which is enough for the ASCII names used here.
Name Lower(const Name& name)
{
    Name out = name;
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return out;
}

// Equality ignores the case of the name but wants the same type and the same bytes.
struct MValue {
    Name name;
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const MValue& o) const { return Lower(name) == Lower(o.name) && type == o.type && data == o.data; }
};

// Equality walks the whole tree, since comparing the maps compares the nested keys in turn.
// Spelling does not count here; the enumeration step and CheckNewProcess compare it exactly.
struct MKey {
    Name name;
    std::map<Name, MKey> subkeys;  // by lower-case name: the order of enumeration
    std::map<Name, MValue> values; // by lower-case name
    bool operator==(const MKey& o) const
    {
        return Lower(name) == Lower(o.name) && subkeys == o.subkeys && values == o.values;
    }
};

// Holds a path instead of a pointer to an MKey, because a deletion destroys the model's key while
// the handle stays open. Once set, deleted stays set: if the key is made again, only handles
// opened after that reach it.
struct MHandle {
    HKEY real;
    std::vector<Name> path; // lower case
    bool readOnly;
    bool deleted;
};

// Five spellings of three keys (a, b, bb), so that steps often meet a key that exists under
// another spelling.
const Name kKeyNames[] = {u"a", u"A", u"b", u"Bb", u"bB"};
// Three distinct values: the unnamed one, v in two spellings, and w.
const Name kValueNames[] = {u"", u"v", u"V", u"w"};
const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE, 0x1234};

class Model {
public:
    MKey root;

    // The elements must already be lower case. An empty path gives the root, and the first missing
    // element gives null. The pointer must not be kept past a step that may erase the key.
    MKey* Find(const std::vector<Name>& path)
    {
        MKey* key = &root;
        for (const Name& element : path) {
            auto it = key->subkeys.find(element);
            if (it == key->subkeys.end())
                return nullptr;
            key = &it->second;
        }
        return key;
    }
};

// A parsed hive's keys and values as a model.
void ModelOf(const posix_registry::RegKey& from, MKey& to)
{
    to.name = from.name;
    for (const auto& value : from.Values())
        to.values[Lower(value.name)] = MValue{value.name, value.type, value.data};
    // Indexing makes the child entry under its lower-case name, and the recursive call then fills
    // in its own spelling and contents.
    for (const auto& child : from.subkeys)
        ModelOf(*child, to.subkeys[Lower(child->name)]);
}

// Reads the layer's whole tree below HKCU into a model, through the calls.
bool ReadTree(HKEY key, MKey& out)
{
    // ERROR_NO_MORE_ITEMS is the one good end of the loop; any other error makes the whole read
    // fail, so that a partial tree is not taken for a full one.
    for (DWORD i = 0;; ++i) {
        WCHAR name[300];
        // Set anew on each pass, because the call replaces the buffer's size with the length of
        // the name it returned.
        DWORD length = 300;
        const LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != 0)
            return false;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != 0)
            return false;
        // The reference stays good through the recursion, since a std::map does not move its
        // entries.
        MKey& sub = out.subkeys[Lower(name)];
        sub.name = name;
        const bool ok = ReadTree(child, sub);
        // Closed before the result is looked at, so a failure further down leaks no handle on the
        // way up.
        RegCloseKey(child);
        if (!ok)
            return false;
    }
    return true;
}

// The model and the handle list change in step with the layer, and each random choice comes from
// random_. The same seed, started with an empty model and no handles, therefore repeats the same
// calls; the killed-writer test rebuilds its expected states that way.
class RegistryModel : public TestSupport::TempPrefixTest {
protected:
    std::mt19937 random_;
    Model model_;
    std::vector<MHandle> handles_;
    int operations_ = 0;

    // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest size_t.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    std::vector<Name> RandomPath()
    {
        std::vector<Name> path(1 + Pick(2));
        for (Name& element : path)
            element = kKeyNames[Pick(5)];
        return path;
    }
    // Puts a backslash between elements but not before the first: {a, Bb} becomes a\Bb.
    static Name Join(const std::vector<Name>& path)
    {
        Name out;
        for (const Name& element : path)
            out += (out.empty() ? u"" : u"\\") + element;
        return out;
    }
    static std::vector<Name> Lowered(std::vector<Name> path)
    {
        for (Name& element : path)
            element = Lower(element);
        return path;
    }
    // A writable handle (or the root, index -1) to start a path from.
    int PickBase(bool writable)
    {
        // The root is a candidate even with no handles open, so Pick never gets an empty list.
        // Deleted handles stay in as well, so that ERROR_KEY_DELETED is exercised.
        std::vector<int> candidates{-1};
        for (size_t i = 0; i < handles_.size(); ++i)
            if (!writable || !handles_[i].readOnly)
                candidates.push_back(int(i));
        return candidates[Pick(candidates.size())];
    }
    HKEY Real(int base) { return base < 0 ? HKEY_CURRENT_USER : handles_[size_t(base)].real; }
    std::vector<Name> BasePath(int base) { return base < 0 ? std::vector<Name>() : handles_[size_t(base)].path; }
    bool BaseDeleted(int base) { return base >= 0 && handles_[size_t(base)].deleted; }

    // One random call on both; false (with a failure) when they disagree.
    void Step()
    {
        // A failed ASSERT only returns from Step; callers notice it through HasFatalFailure or
        // HasFailure.
        ++operations_;
        // Without an open handle only create and open can run, because cases 2 to 5 and 7 pick
        // from handles_, which must not be empty.
        const int what = int(Pick(handles_.empty() ? 2 : 8));
        switch (what) {
        case 0: { // create
            const int base = PickBase(true);
            const std::vector<Name> sub = RandomPath();
            HKEY key = nullptr;
            DWORD disposition = 0;
            const LONG rc = RegCreateKeyExW(Real(base), Join(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            &key, &disposition);
            if (BaseDeleted(base)) {
                ASSERT_EQ(rc, ERROR_KEY_DELETED);
                break;
            }
            ASSERT_EQ(rc, 0);
            std::vector<Name> path = BasePath(base);
            MKey* at = &model_.root;
            // The base is not deleted, so its path is in the model and the indexing finds each key
            // and adds none.
            for (const Name& element : path)
                at = &at->subkeys[element];
            // One missing element is enough: creating a\b when only a exists makes b and must
            // report REG_CREATED_NEW_KEY.
            bool created = false;
            for (const Name& element : sub) {
                auto it = at->subkeys.find(Lower(element));
                if (it == at->subkeys.end()) {
                    // The map key is lower case, but the entry keeps the spelling of this first
                    // creation; later calls with another spelling do not change it.
                    it = at->subkeys.emplace(Lower(element), MKey{element, {}, {}}).first;
                    created = true;
                }
                at = &it->second;
                path.push_back(Lower(element));
            }
            ASSERT_EQ(disposition, DWORD(created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY));
            handles_.push_back({key, path, false, false});
            break;
        }
        case 1: { // open
            const int base = PickBase(false);
            const std::vector<Name> sub = RandomPath();
            const bool readOnly = Pick(2) == 0;
            HKEY key = nullptr;
            const LONG rc = RegOpenKeyExW(Real(base), Join(sub).c_str(), 0, readOnly ? KEY_READ : KEY_ALL_ACCESS, &key);
            std::vector<Name> path = BasePath(base);
            for (const Name& element : sub)
                path.push_back(Lower(element));
            // The deleted base is looked at first, because the same path may have been made again
            // since: the model would find it, yet the old handle must still fail.
            const LONG expected = BaseDeleted(base) ? ERROR_KEY_DELETED : model_.Find(path) ? 0 : ERROR_FILE_NOT_FOUND;
            ASSERT_EQ(rc, expected);
            if (rc == 0)
                handles_.push_back({key, path, readOnly, false});
            break;
        }
        case 2: { // set
            MHandle& h = handles_[Pick(handles_.size())];
            const Name name = kValueNames[Pick(4)];
            const DWORD type = kTypes[Pick(8)];
            // 0 to 8 bytes, drawn apart from the type, so a REG_DWORD may get 3 bytes and a text
            // an odd number.
            std::vector<BYTE> data(Pick(9));
            for (BYTE& b : data)
                b = BYTE(Pick(256));
            // A non-zero unit after the counted bytes: a text's zero found
            // there would be counted in, as Windows does.
            std::vector<BYTE> buffer(data);
            buffer.insert(buffer.end(), {0xEE, 0xEE});
            // The size passed leaves out the two extra bytes: for 3 bytes of data the buffer holds
            // 5 and the call is told 3.
            const LONG rc = RegSetValueExW(h.real, name.c_str(), 0, type, buffer.data(), DWORD(data.size()));
            // The handle's rights are looked at before its key, as in Wine.
            const LONG expected = h.readOnly ? ERROR_ACCESS_DENIED : h.deleted ? ERROR_KEY_DELETED : 0;
            ASSERT_EQ(rc, expected);
            if (rc == 0) {
                MKey* key = model_.Find(h.path);
                ASSERT_NE(key, nullptr);
                auto it = key->values.find(Lower(name));
                if (it == key->values.end())
                    key->values[Lower(name)] = MValue{name, type, data};
                else
                    it->second.type = type, it->second.data = data; // keeps its spelling
            }
            break;
        }
        case 3: { // query
            MHandle& h = handles_[Pick(handles_.size())];
            const Name name = kValueNames[Pick(4)];
            // Larger than the longest value a step sets (8 bytes), so this first read has room for
            // any of them.
            BYTE data[16];
            DWORD size = sizeof data, type = 0;
            const LONG rc = RegQueryValueExW(h.real, name.c_str(), nullptr, &type, data, &size);
            if (h.deleted) {
                ASSERT_EQ(rc, ERROR_KEY_DELETED);
                break;
            }
            const MKey* key = model_.Find(h.path);
            ASSERT_NE(key, nullptr);
            auto it = key->values.find(Lower(name));
            if (it == key->values.end()) {
                ASSERT_EQ(rc, ERROR_FILE_NOT_FOUND);
                break;
            }
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(type, it->second.type);
            ASSERT_EQ(std::vector<BYTE>(data, data + size), it->second.data);
            // An empty value has no smaller buffer to try, and size - 1 would wrap.
            if (size > 0) {
                // One byte short: for a value of 5 bytes the call is offered 4, and must answer
                // ERROR_MORE_DATA and put the needed 5 in small.
                DWORD small = size - 1;
                ASSERT_EQ(RegQueryValueExW(h.real, name.c_str(), nullptr, nullptr, data, &small), ERROR_MORE_DATA);
                ASSERT_EQ(small, size);
            }
            break;
        }
        case 4: { // enumerate
            MHandle& h = handles_[Pick(handles_.size())];
            // 0 to 3, while a key has at most three subkeys (a, b, bb), so index 3 is past the
            // end.
            const DWORD index = DWORD(Pick(4));
            WCHAR name[64];
            DWORD length = 64;
            const LONG rc = RegEnumKeyExW(h.real, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (h.deleted) {
                ASSERT_EQ(rc, ERROR_KEY_DELETED);
                break;
            }
            const MKey* key = model_.Find(h.path);
            ASSERT_NE(key, nullptr);
            if (index >= key->subkeys.size()) {
                ASSERT_EQ(rc, ERROR_NO_MORE_ITEMS);
                break;
            }
            ASSERT_EQ(rc, 0);
            // The layer must enumerate in the map's order, which is by lower-case name: a, b, bb,
            // whatever the order of creation.
            auto it = key->subkeys.begin();
            std::advance(it, index);
            ASSERT_EQ(Name(name), it->second.name) << "names keep the spelling they were made with";
            ASSERT_EQ(length, DWORD(it->second.name.size()));
            break;
        }
        case 5: { // delete value
            MHandle& h = handles_[Pick(handles_.size())];
            const Name name = kValueNames[Pick(4)];
            const LONG rc = RegDeleteValueW(h.real, name.c_str());
            if (h.deleted || h.readOnly) {
                // A handle both read-only and deleted answers ERROR_ACCESS_DENIED, the same order
                // of checks as in the set step.
                ASSERT_EQ(rc, h.readOnly ? ERROR_ACCESS_DENIED : ERROR_KEY_DELETED);
                break;
            }
            MKey* key = model_.Find(h.path);
            ASSERT_NE(key, nullptr);
            const bool present = key->values.erase(Lower(name)) != 0;
            ASSERT_EQ(rc, present ? 0 : ERROR_FILE_NOT_FOUND);
            break;
        }
        case 6: { // delete key
            const int base = PickBase(true);
            const std::vector<Name> sub = RandomPath();
            const LONG rc = RegDeleteKeyW(Real(base), Join(sub).c_str());
            if (BaseDeleted(base)) {
                ASSERT_EQ(rc, ERROR_KEY_DELETED);
                break;
            }
            std::vector<Name> path = BasePath(base);
            for (const Name& element : sub)
                path.push_back(Lower(element));
            MKey* key = model_.Find(path);
            // A key with subkeys is refused; values alone do not prevent its deletion.
            const LONG expected = !key ? ERROR_FILE_NOT_FOUND : !key->subkeys.empty() ? ERROR_ACCESS_DENIED : 0;
            ASSERT_EQ(rc, expected);
            if (rc == 0) {
                // The path has at least one element, since RandomPath gives one or two, so there
                // is a last one to cut off.
                std::vector<Name> parent(path.begin(), path.end() - 1);
                model_.Find(parent)->subkeys.erase(path.back());
                // Marks each handle on the deleted key, read-only ones too. The length is compared
                // first, as std::equal would otherwise read past the end of a shorter path.
                for (MHandle& other : handles_)
                    if (other.path.size() >= path.size() && std::equal(path.begin(), path.end(), other.path.begin()))
                        other.deleted = true;
            }
            break;
        }
        case 7: { // close
            const size_t index = Pick(handles_.size());
            // Closing must succeed for a handle whose key was deleted too.
            ASSERT_EQ(RegCloseKey(handles_[index].real), 0);
            handles_.erase(handles_.begin() + long(index));
            break;
        }
        }
    }

    void CloseAll()
    {
        for (const MHandle& h : handles_)
            RegCloseKey(h.real);
        handles_.clear();
    }

    // The hive file holds exactly the model.
    void CheckFile(const MKey& expected)
    {
        posix_registry::Hive hive(posix_registry::HiveKind::User);
        const std::string content = ReadFile("user.reg");
        // An empty read is right only while the model has no keys. The root's values need no
        // check, since steps set values through opened handles only.
        if (content.empty()) {
            EXPECT_TRUE(expected.subkeys.empty());
            return;
        }
        ASSERT_TRUE(hive.Parse(content));
        MKey actual;
        ModelOf(hive.Root(), actual);
        // The root's name is not under test, but equality compares it, so it is made equal first.
        actual.name = expected.name;
        EXPECT_TRUE(actual == expected) << "the file differs from the model";
    }

    // A new process (nothing cached) reads the same tree through the calls.
    void CheckNewProcess(const MKey& expected)
    {
        const pid_t child = fork();
        if (child == 0) {
            MKey seen;
            seen.name = expected.name;
            // The child leaves through _exit, so it does not run the rest of the test program.
            // Status 2 means the tree could not be read, 3 that it differs.
            if (!ReadTree(HKEY_CURRENT_USER, seen))
                _exit(2);
            // Structure only: the values are compared through the file.
            std::function<bool(const MKey&, const MKey&)> same = [&](const MKey& a, const MKey& b) {
                // The sizes must match before the loop, which tests only i for its end and would
                // otherwise run j past its own.
                if (a.subkeys.size() != b.subkeys.size())
                    return false;
                for (auto i = a.subkeys.begin(), j = b.subkeys.begin(); i != a.subkeys.end(); ++i, ++j)
                    if (i->first != j->first || i->second.name != j->second.name || !same(i->second, j->second))
                        return false;
                return true;
            };
            _exit(same(seen, expected) ? 0 : 3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    void RunSequences(unsigned seed, int sequences, int steps)
    {
        random_.seed(seed);
        // The model and the hive carry over from one sequence to the next and only the handles are
        // closed, so later sequences start on the tree the earlier ones left.
        for (int s = 0; s < sequences && !HasFatalFailure(); ++s) {
            for (int i = 0; i < steps && !HasFatalFailure(); ++i)
                Step();
            CloseAll();
            CheckFile(model_.root);
            CheckNewProcess(model_.root);
        }
    }
};

} // namespace

TEST_F(RegistryModel, AgreesWithTheModelOnFirstSeed)
{
    // 40 sequences of 60 steps make 2400 operations when none fails.
    RunSequences(20261222, 40, 60);
    RecordProperty("operations", operations_);
    std::printf("model test: 40 sequences, %d operations\n", operations_);
}

TEST_F(RegistryModel, AgreesWithTheModelOnSecondSeed)
{
    RunSequences(4242, 40, 60);
    std::printf("model test: 40 sequences, %d operations\n", operations_);
}

TEST_F(RegistryModel, WriterKilledInTheMiddleLeavesAModelState)
{
    const int kRounds = 20, kSteps = 150;
    // A generator of its own, so that drawing the delays does not disturb the stream that chooses
    // the operations.
    std::mt19937 timing(77);
    const std::string shared = prefix_;
    int compared = 0;
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        // Each round starts without a hive, to match the empty model below.
        std::remove((shared + "/user.reg").c_str());
        model_ = Model();
        handles_.clear();
        const unsigned seed = 9000u + unsigned(round);
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            close(progress[0]);
            random_.seed(seed);
            for (int i = 0; i < kSteps && !HasFailure(); ++i) {
                Step();
                // The byte goes out after the step has ended, so the count never runs ahead of the
                // file. A kill between the step and this write leaves the file one step ahead of
                // the count, which is why the next state is accepted too.
                if (write(progress[1], "s", 1) != 1)
                    _exit(2);
            }
            _exit(HasFailure() ? 3 : 0);
        }
        // With this copy of the write end open, the draining loop below would never see the end of
        // the pipe.
        close(progress[1]);
        // The kill is timed from the writer's first finished step, so that it
        // falls within the work rather than in the start of a process, which
        // the sanitizers make slow.
        char first;
        // Blocks until one step is done; a writer that ended without a byte gives 0.
        int done = read(progress[0], &first, 1) == 1 ? 1 : 0;
        usleep(useconds_t(std::uniform_int_distribution<int>(0, 40000)(timing)));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        // Death by the signal is expected, and so is status 0 from a writer that finished its 150
        // steps before the kill.
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the writer disagreed with its model";
        char buffer[256];
        // The bytes stay in the pipe after the writer's death. Each stands for one step: the first
        // byte and 41 more give 42.
        for (ssize_t n; (n = read(progress[0], buffer, sizeof buffer)) > 0;)
            done += int(n);
        close(progress[0]);

        // The same sequence again, in a folder of its own, gives the model
        // after the last finished step and after the next one.
        const std::string file = ReadFile("user.reg");
        char scratch[] = "/tmp/quorvex-replay-XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        setenv("WINEPREFIX", scratch, 1);
        model_ = Model();
        handles_.clear();
        // The seed alone is not enough: the choices also depend on how many handles are open,
        // hence the empty model and handle list above.
        random_.seed(seed);
        for (int i = 0; i < done; ++i)
            Step();
        // A copy, because the next step changes model_ itself.
        const MKey afterLast = model_.root;
        // After the last step there is no next one, and both states are then the same.
        if (done < kSteps)
            Step();
        const MKey afterNext = model_.root;
        // Closed while WINEPREFIX still names the scratch folder these handles were opened in.
        CloseAll();
        setenv("WINEPREFIX", shared.c_str(), 1);
        TestSupport::RemovePrefix(scratch);

        MKey inFile;
        if (!file.empty()) {
            posix_registry::Hive hive(posix_registry::HiveKind::User);
            ASSERT_TRUE(hive.Parse(file)) << "a killed writer left a hive that does not parse";
            ModelOf(hive.Root(), inFile);
        }
        inFile.name = afterLast.name;
        EXPECT_TRUE(inFile == afterLast || inFile == afterNext)
            << "after " << done << " finished steps the file holds neither model state";
        compared += done;
    }
    std::printf("killed writers: %d rounds, %d finished steps compared\n", kRounds, compared);
    // More than 20 steps over 20 rounds, so the test cannot pass on writers that were mostly
    // killed before doing anything.
    EXPECT_GT(compared, kRounds) << "the writers got some work done before the kill";
}

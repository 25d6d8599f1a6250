// CCharacters core: states, sharing, assignment, Append and equality.
#include "utility/Characters.h"
#include "tests/support/WideString.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CHResultException;

namespace {

// Takes pointer and length together, so zero units inside the text stay part of the comparison.
// Text() in the other test file stops at the first one.
WString Units(const CCharacters& s)
{
    return s.GetString() ? WString(s.GetString(), size_t(s.GetLength()))
                         : WString(TEXT("<no text>"));
}

} // namespace

TEST(Characters, ThreeStatesAreTellApartOnlyByIsEqual)
{
    const CCharacters noRecord;
    const CCharacters nullWide(static_cast<LPCWSTR>(nullptr));
    const CCharacters nullNarrow(static_cast<const char*>(nullptr));
    const CCharacters emptyWide(TEXT(""));
    const CCharacters emptyNarrow("");

    for (const CCharacters* s : {&noRecord, &nullWide, &nullNarrow}) {
        EXPECT_EQ(s->GetLength(), 0);
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetString(), nullptr);
        EXPECT_EQ(s->GetAnsi(), nullptr);
    }
    for (const CCharacters* s : {&emptyWide, &emptyNarrow}) {
        EXPECT_EQ(s->GetLength(), 0);
        EXPECT_TRUE(s->IsEmpty());
        // A pointer that is not null sets an empty text apart from the two states checked above,
        // which have no text at all.
        ASSERT_NE(s->GetString(), nullptr);
        ASSERT_NE(s->GetAnsi(), nullptr);
        EXPECT_STREQ(s->GetAnsi(), "");
    }

    struct Row {
        const char* what;
        // References, so the rows compare the very strings made above and no copy constructor
        // takes part in the result.
        const CCharacters& a;
        const CCharacters& b;
        bool equal;
    };
    // A second string without a record, so that the first row does not compare an object with
    // itself.
    const CCharacters otherNoRecord;
    const Row rows[] = {
        {"two without record", noRecord, otherNoRecord, true},
        {"null wide, null narrow", nullWide, nullNarrow, true},
        {"no record, null pointer", noRecord, nullWide, false},
        {"no record, empty text", noRecord, emptyWide, false},
        {"null pointer, empty text", nullNarrow, emptyWide, false},
        {"empty wide, empty narrow", emptyWide, emptyNarrow, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.a.IsEqual(row.b), row.equal);
        // Asked in both directions: a test for a missing record made on one side alone would pass
        // one order and fail the other.
        EXPECT_EQ(row.b.IsEqual(row.a), row.equal);
    }
}

TEST(Characters, EqualityComparesUnitsAndLengths)
{
    struct Row {
        LPCWSTR a;
        LPCWSTR b;
        bool equal;
    };
    // The second pair catches a comparison that stops at the shorter length, the third one that
    // misses the last unit, the fourth one that ignores case.
    const Row rows[] = {
        {TEXT("CRegistry::Get"), TEXT("CRegistry::Get"), true},
        {TEXT("ab"), TEXT("abc"), false},
        {TEXT("abc"), TEXT("abd"), false},
        {TEXT("abc"), TEXT("ABC"), false},
    };
    for (const Row& row : rows) {
        const CCharacters a(row.a), b(row.b);
        // With separate records a match of the pointers cannot answer for the first row; the units
        // have to be compared.
        ASSERT_NE(a.GetString(), b.GetString()) << "made apart";
        EXPECT_EQ(a.IsEqual(b), row.equal);
        EXPECT_EQ(b.IsEqual(a), row.equal);
    }
}

TEST(Characters, CopiesShareTheRecordUntilOneGetsANewText)
{
    CCharacters a(TEXT("first"));
    // The pointer stands for the identity of the record. It stays comparable below because a holds
    // the record until the copy made further down has taken a share of it.
    const LPCWSTR text = a.GetString();

    CCharacters byConstruction(a);
    CCharacters byAssignment;
    byAssignment = a;
    EXPECT_EQ(byConstruction.GetString(), text) << "a copy shares, never copies, the text";
    EXPECT_EQ(byAssignment.GetString(), text);

    // Assignment and Append both have to leave the shared record alone. If either wrote in place,
    // a would show "second" or "first+".
    byConstruction = TEXT("second");
    byAssignment.Append(TEXT("+"));
    EXPECT_EQ(a.GetString(), text);
    EXPECT_EQ(Units(a), TEXT("first"));
    EXPECT_EQ(Units(byConstruction), TEXT("second"));
    EXPECT_EQ(Units(byAssignment), TEXT("first+"));

    // The other way round: the original changes, the copy keeps the old text.
    CCharacters copy(a);
    a.Append(TEXT("!"));
    EXPECT_EQ(copy.GetString(), text);
    EXPECT_EQ(Units(copy), TEXT("first"));
}

TEST(Characters, SelfAssignmentKeepsRecordAndNarrowCopy)
{
    CCharacters s(TEXT("keep"));
    const LPCWSTR text = s.GetString();
    // Asked for before the assignments, so the record already has a narrow copy and a dropped or
    // remade one would show as another pointer.
    const char* narrow = s.GetAnsi();

    CCharacters& alias = s;
    // Letting go of the old record before taking the new one would free the very text being
    // assigned.
    s = alias;
    EXPECT_EQ(s.GetString(), text);
    EXPECT_EQ(s.GetAnsi(), narrow);

    // This takes the pointer overload, which has to notice that it was given the start of the text
    // it already holds.
    s = s.GetString();
    EXPECT_EQ(s.GetString(), text) << "assigning the own text keeps the record";
    EXPECT_EQ(s.GetAnsi(), narrow) << "and its narrow copy";

    // Another pointer to equal text is a new record.
    const CCharacters same(TEXT("keep"));
    s = same.GetString();
    // Relies on the new text being made before the old one is freed; otherwise the allocator could
    // hand out the same address again.
    EXPECT_NE(s.GetString(), text);
    EXPECT_EQ(Units(s), TEXT("keep"));
}

TEST(Characters, AssigningNullGivesARecordWithoutText)
{
    CCharacters s(TEXT("x"));
    s = static_cast<LPCWSTR>(nullptr);
    EXPECT_EQ(s.GetString(), nullptr);
    // GetString gives null with and without a record, so two calls of IsEqual are needed to tell
    // which state the assignment left.
    EXPECT_TRUE(s.IsEqual(CCharacters(static_cast<LPCWSTR>(nullptr))));
    EXPECT_FALSE(s.IsEqual(CCharacters()));
}

TEST(Characters, AppendToItselfDoubles)
{
    CCharacters s(TEXT("ab"));
    // Source and target are one object: the joined text has to be complete before the old record
    // goes.
    s.Append(s);
    EXPECT_EQ(Units(s), TEXT("abab"));
    // Two units and two units make four, so index 4 is the terminator.
    EXPECT_EQ(s.GetString()[4], 0);
}

TEST(Characters, AppendAlwaysMakesANewRecord)
{
    CCharacters none, alsoNone;
    none.Append(alsoNone);
    ASSERT_NE(none.GetString(), nullptr) << "two strings without text give an empty text";
    EXPECT_EQ(none.GetLength(), 0);
    EXPECT_FALSE(none.IsEqual(CCharacters()));

    CCharacters s(TEXT("old"));
    // This copy keeps the old record alive, so its address cannot be reused and the pointer
    // comparison below is reliable.
    const CCharacters before(s);
    s.Append(CCharacters());
    EXPECT_NE(s.GetString(), before.GetString()) << "a new record even for nothing appended";
    EXPECT_EQ(Units(s), TEXT("old"));
    EXPECT_EQ(Units(before), TEXT("old"));

    CCharacters wide(TEXT("a"));
    wide.Append(static_cast<LPCWSTR>(nullptr));
    EXPECT_EQ(Units(wide), TEXT("a"));
    wide.Append(TEXT("bc"));
    EXPECT_EQ(Units(wide), TEXT("abc"));
}

TEST(Characters, ZeroUnitsInsideSurviveCopiesAndAppend)
{
    const WCHAR units[] = {'a', 0, 'b'};
    // The array has no terminator and SysAllocStringByteLen counts bytes, so sizeof gives just the
    // three units; the call adds a terminator itself.
    const CCharacters s = CCharacters::Adopt(
        SysAllocStringByteLen(reinterpret_cast<const char*>(units), sizeof units));
    ASSERT_EQ(s.GetLength(), 3);

    const CCharacters copy(s);
    EXPECT_EQ(copy.GetLength(), 3);

    CCharacters joined(s);
    joined.Append(s);
    // The count of 6 is needed: built from the literal alone, the expected text would end at the
    // first zero and be "a".
    EXPECT_EQ(Units(joined), WString(TEXT("a\0ba\0b"), 6));
    EXPECT_EQ(joined.GetString()[6], 0);

    // Equality goes by count, not by the first zero unit.
    const CCharacters prefix(TEXT("a"));
    EXPECT_FALSE(s.IsEqual(prefix));
    EXPECT_FALSE(prefix.IsEqual(s));
}

TEST(Characters, CopiesOnManyThreadsFreeTheRecordOnce)
{
    // Leak and double-free detection of the sanitizer builds (and the races
    // of the thread sanitizer build) watch the count here.
    CCharacters shared(TEXT("shared by all threads"));
    const LPCWSTR text = shared.GetString();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Both captures are references, so shared and go have to outlive the threads; the joins
        // below see to that.
        threads.emplace_back([&shared, &go] {
            while (!go.load()) {
            }
            for (int i = 0; i < 20000; ++i) {
                // Takes and returns several references per pass. The string of the test holds one
                // throughout, so the count must not reach zero inside the loop.
                CCharacters a(shared);
                CCharacters b;
                b = a;
                CCharacters c(b);
                a = CCharacters();
            }
        });
    }
    // Lets the threads loose together; without the gate the first could be done before the last
    // one starts.
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.GetString(), text);
    EXPECT_EQ(Units(shared), TEXT("shared by all threads"));
}

TEST(Characters, AssigningAPointerIntoItsOwnTextCopiesItBeforeLettingGo)
{
    struct Row {
        LPCWSTR text;
        // An offset of 6 points at the terminator of the six units, which is still inside the
        // record and gives an empty text.
        int offset;
        LPCWSTR expected;
    } const rows[] = {
        {TEXT("abcdef"), 2, TEXT("cdef")},
        {TEXT("abcdef"), 5, TEXT("f")},
        {TEXT("abcdef"), 6, TEXT("")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        CCharacters s(row.text);
        s = s.GetString() + row.offset;
        EXPECT_EQ(Units(s), row.expected);
    }
}

TEST(Characters, NarrowCopyIsMadeOnceForSharersOnTwoThreads)
{
    // Two threads ask a fresh record for its narrow copy at the same moment:
    // both must get the one copy the record keeps (a lost copy would also
    // leak, which the sanitizer builds report).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int rounds = 0, different = 0;
    while (rounds < 2000 && std::chrono::steady_clock::now() < until) {
        const CCharacters first(TEXT("narrow copy made by two threads"));
        const CCharacters second(first);
        std::atomic<int> ready{0};
        const char* seen[2] = {nullptr, nullptr};
        // Each thread reports in and spins until both have, so the two calls of GetAnsi start as
        // close together as possible.
        auto ask = [&ready](const CCharacters& s, const char** out) {
            ++ready;
            while (ready < 2) {
            }
            *out = s.GetAnsi();
        };
        // std::cref hands over the string itself; std::thread would otherwise store a copy of it.
        std::thread a(ask, std::cref(first), &seen[0]);
        std::thread b(ask, std::cref(second), &seen[1]);
        a.join();
        b.join();
        ++rounds;
        // Read after both joins, which make the pointers written by the threads visible here.
        different += seen[0] != seen[1];
        ASSERT_NE(seen[0], nullptr);
        EXPECT_STREQ(seen[0], "narrow copy made by two threads");
        EXPECT_EQ(first.GetAnsi(), seen[0]) << "the record keeps the copy it handed out";
    }
    EXPECT_EQ(different, 0) << "of " << rounds << " rounds";
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child whose address space is capped just above what it uses, so that
// the copy of a large text cannot be had (the sanitizers' allocators would
// abort instead of failing, hence not in their builds).
TEST(Characters, AssignmentThatCannotBeStoredKeepsTheOldText)
{
    // The cap on the address space stays in the child. The child has to leave by _exit, or it
    // would return into the test runner and carry on with the remaining tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const size_t units = size_t(64) << 20; // 128 MB of text
        WString big(units, TEXT('x'));
        // Both texts exist before the cap is set, so the assignment is the large request that has
        // to fail.
        CCharacters s(TEXT("old text"));
        const LPCWSTR before = s.GetString();
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            // The first number in statm is the total size of the process in pages.
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages == 0)
            _exit(3);
        // Pages times page size gives the bytes in use. The 32 MB on top leave room for small
        // requests such as the exception, but not for a copy of 128 MB.
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(32) << 20);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(4);
        try {
            s = big.c_str();
            _exit(5); // the cap did not bite
        } catch (const CHResultException& e) {
            if (e.GetHResult() != E_OUTOFMEMORY)
                _exit(6);
        }
        _exit(s.GetString() == before && Units(s) == TEXT("old text") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the old text is gone; 3-6: the set-up failed";
}
#endif

// CError: the result protocol, copies, and the hand-over to Trace.
#include "utility/Error.h"

#include <gtest/gtest.h>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;

namespace {

// Counts the calls that reach Trace through the virtual table, and the code
// each one saw.
class CountingError : public CError {
public:
    // Virtual calls made while the base is being constructed do not reach this class, so the
    // counters cover what happens after construction.
    CountingError() : CError(1, TEXT("CRegistry::Get")) {}
    void Trace() const override
    {
        ++traces;
        // Reads the code during the call, which shows whether it was stored before Trace ran.
        lastCode = GetCode();
    }
    // Mutable because Trace is const and still has to count.
    mutable int traces = 0;
    mutable LONG lastCode = 1;
};

} // namespace

TEST(Error, FreshResultIsSuccessWithoutDetail)
{
    const CError result(1, TEXT("CRegistry::Get"));
    EXPECT_FALSE(result.IsFailure());
    EXPECT_EQ(result.GetCode(), 1);
    // -1 stands for a line that was not set.
    EXPECT_EQ(result.GetLine(), -1);
    EXPECT_TRUE(result.GetText().IsEqual(CCharacters())) << "no record";
    EXPECT_TRUE(result.GetFile().IsEqual(CCharacters()));
    EXPECT_TRUE(result.GetAPI().IsEqual(CCharacters()));
    EXPECT_TRUE(result.GetFunction().IsEqual(CCharacters(TEXT("CRegistry::Get"))));

    const CError scratch(1, nullptr);
    const CCharacters name = scratch.GetFunction();
    EXPECT_EQ(name.GetString(), nullptr);
    EXPECT_TRUE(name.IsEqual(CCharacters(static_cast<LPCWSTR>(nullptr))))
        << "a record without text, not no record";
}

TEST(Error, FailureIsZeroAndBelow)
{
    struct Row {
        LONG code;
        bool failure;
    };
    const Row rows[] = {{1, false}, {2, false}, {100, false}, {0, true},
                        {-1, true}, {-3, true}, {-19, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // A new object per row, so that the count starts at zero and 1 means this row's call.
        CountingError result;
        // The macro evaluates its argument once, so this is the single SetCode call counted below.
        EXPECT_EQ(&result.SetCode(row.code), &result) << "SetCode returns the object";
        EXPECT_EQ(result.GetCode(), row.code);
        EXPECT_EQ(result.IsFailure(), row.failure);
        EXPECT_EQ(result.traces, 1) << "every SetCode passes Trace once";
        EXPECT_EQ(result.lastCode, row.code) << "the code is stored before Trace";
    }
}

TEST(Error, SetApiSetsMinus19AndTracesOnce)
{
    CountingError result;
    result.SetAPI(TEXT("RegOpenKeyExW"));
    EXPECT_EQ(result.GetCode(), -19);
    EXPECT_TRUE(result.IsFailure());
    EXPECT_TRUE(result.GetAPI().IsEqual(CCharacters(TEXT("RegOpenKeyExW"))));
    EXPECT_EQ(result.traces, 1);
    EXPECT_EQ(result.lastCode, -19);
}

TEST(Error, SettersOfDetailDoNotTrace)
{
    CountingError result;
    result.SetText(TEXT("text"));
    result.SetFile(TEXT("file.cpp"));
    result.SetLine(42);
    // The details can be filled in any order without a trace; the code is what sends the result to
    // Trace.
    EXPECT_EQ(result.traces, 0);
    EXPECT_EQ(result.GetLine(), 42);
    EXPECT_TRUE(result.GetFile().IsEqual(CCharacters(TEXT("file.cpp"))));
    EXPECT_TRUE(result.GetText().IsEqual(CCharacters(TEXT("text"))));
}

TEST(Error, CopiesShareStringsAndTheFunctionPointer)
{
    static const WCHAR kName[] = TEXT("CBuffer::Resize");
    CError result(1, kName);
    result.SetText(TEXT("detail"));
    result.SetFile(TEXT("Buffer.cpp"));
    result.SetLine(7);
    // Comes after the details, so they are in place when this call traces.
    result.SetCode(-3);

    const CError copy(result);
    // Starts with another code and no name, so the values checked below have to come from the
    // assignment.
    CError assigned(1, nullptr);
    assigned = result;
    // The casts give both pointers one type, which the braced list needs: copy is const, assigned
    // is not.
    for (const CError* other : {static_cast<const CError*>(&copy), static_cast<const CError*>(&assigned)}) {
        EXPECT_EQ(other->GetCode(), -3);
        EXPECT_EQ(other->GetLine(), 7);
        EXPECT_EQ(other->GetText().GetString(), result.GetText().GetString())
            << "the same record, not an equal text";
        EXPECT_EQ(other->GetFile().GetString(), result.GetFile().GetString());
        EXPECT_TRUE(other->GetFunction().IsEqual(CCharacters(kName)));
    }
}

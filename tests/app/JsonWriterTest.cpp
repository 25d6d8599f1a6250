// CJsonWriter: commas at every depth, and strings escaped as JSON wants.
#include "app/JsonWriter.h"

#include "tests/support/OfficeKeys.h" // QUORVEX_TEST_WIDE

#include <gtest/gtest.h>
#include <string>

namespace {

#define W(text) WideText(QUORVEX_TEST_WIDE(text))

} // namespace

// A comma is due before a second member or element, but not after a key, an opening bracket or at
// the start of a nested level.
TEST(JsonWriter, SeparatesMembersAndElementsAtEveryDepth)
{
    CJsonWriter json;
    json.BeginObject();
    json.Key(W("a"));
    json.Number(0);
    json.Key(W("b"));
    json.BeginArray();
    json.BeginObject();
    json.Key(W("c"));
    json.Bool(true);
    json.Key(W("d"));
    json.Null();
    json.EndObject();
    // Empty containers in the middle of an array: each still needs a comma before it, and closing
    // it must bring back the outer array's state for the next element.
    json.BeginObject();
    json.EndObject();
    json.BeginArray();
    json.EndArray();
    // The largest 32-bit unsigned value, which would print as -1 if it were taken as signed.
    json.Number(4294967295u);
    json.EndArray();
    json.Key(W("e"));
    json.Bool(false);
    json.EndObject();
    EXPECT_EQ(json.GetText(), W("{\"a\":0,\"b\":[{\"c\":true,\"d\":null},{},[],4294967295],\"e\":false}"));
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlCharacters)
{
    CJsonWriter json;
    WideText text = W("a\"b\\c\nd\re\tf");
    // 1 and 0x1f have no short escape, so they are expected as four lower-case hex digits; the
    // slash and 0x7f pass unchanged.
    text += WCHAR(1);
    text += WCHAR(0x1f);
    text += W("/\x7f");
    text += WCHAR(0x3042); // あ, kept as it is
    json.String(text);
    WideText expected = W("\"a\\\"b\\\\c\\nd\\re\\tf\\u0001\\u001f/\x7f");
    expected += WCHAR(0x3042);
    expected += W("\"");
    EXPECT_EQ(json.GetText(), expected);
}

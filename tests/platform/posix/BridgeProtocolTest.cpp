// The framing between the layer and the registry bridge: what a writer puts
// in a frame a reader gets back, and a frame cut short is refused whole.
#include "platform/wine-bridge/BridgeProtocol.h"

#include <gtest/gtest.h>

using registry_bridge::Reader;
using registry_bridge::Units;
using registry_bridge::Writer;

namespace {

// Sends fields through a Writer and reads them back with a Reader, from a whole body, from one cut
// short and from one whose count is too large. A frame is a 4-byte length and then the body; this
// helper checks the length and strips it, as the Reader is given the body alone. Fields are read
// in the order they were written, and Failed() is asked after the reads.
std::vector<uint8_t> Body(const Writer& writer)
{
    const std::vector<uint8_t> frame = writer.Frame();
    uint32_t length = 0;
    std::memcpy(&length, frame.data(), 4);
    EXPECT_EQ(length, frame.size() - 4) << "the frame counts its body";
    return std::vector<uint8_t>(frame.begin() + 4, frame.end());
}

} // namespace

TEST(BridgeProtocol, FieldsComeBackAsWritten)
{
    // Six units with a zero as the fifth, so the length has to be passed: stopping at the zero
    // would lose it and the c.
    const char16_t text[] = u"a\nb\x1a\0c"; // units a stdio text mode would change
    const uint8_t bytes[] = {0, 0x0A, 0x0D, 0x1A, 0xFF};
    Writer writer;
    writer.U8(7);
    writer.U32(0xFFFFFFFEu);
    writer.I32(-5);
    writer.U64(0x8000000000000003ull);
    writer.Text(text, 6);
    writer.Text(nullptr, 0);
    writer.Text(u"", 0);
    writer.Bytes(bytes, sizeof bytes);
    const std::vector<uint8_t> body = Body(writer);

    Reader reader(body.data(), body.size());
    EXPECT_EQ(reader.U8(), 7);
    EXPECT_EQ(reader.U32(), 0xFFFFFFFEu);
    EXPECT_EQ(reader.I32(), -5);
    EXPECT_EQ(reader.U64(), 0x8000000000000003ull);
    Units got;
    EXPECT_TRUE(reader.Text(got));
    EXPECT_EQ(got, Units(text, 6));
    // False here means null, not failure: Failed() is still false once the whole body is read.
    EXPECT_FALSE(reader.Text(got)) << "a null text stays null";
    EXPECT_TRUE(reader.Text(got)) << "an empty text is a text";
    EXPECT_TRUE(got.empty());
    std::vector<uint8_t> data;
    reader.Bytes(data);
    EXPECT_EQ(data, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
    EXPECT_FALSE(reader.Failed());
    reader.U8();
    EXPECT_TRUE(reader.Failed()) << "reading past the end";
}

TEST(BridgeProtocol, FrameCutShortIsRefused)
{
    Writer writer;
    writer.U64(42);
    writer.Text(u"name", 4);
    writer.Bytes("\1\2\3\4", 4);
    const std::vector<uint8_t> body = Body(writer);
    // Tries each length from 0 to one byte short of the body. The last field reaches the body's
    // end, so even one missing byte must make a read fail.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        Reader reader(body.data(), cut);
        const uint64_t key = reader.U64();
        Units name;
        reader.Text(name);
        std::vector<uint8_t> data;
        reader.Bytes(data);
        EXPECT_TRUE(reader.Failed());
        // The number takes the first 8 bytes; with 7 of them present it must read as 0, not as a
        // partial value.
        if (cut < 8) {
            EXPECT_EQ(key, 0u) << "a number cut short reads as zero";
        }
        EXPECT_LE(name.size() * 2 + data.size(), cut) << "nothing read from beyond the frame";
    }
}

TEST(BridgeProtocol, CountsLargerThanTheFrameAreRefused)
{
    Writer writer;
    writer.U32(0x7FFFFFFFu); // a text of that many units, and none follow
    const std::vector<uint8_t> body = Body(writer);
    // The same four bytes serve first as a count of units, then as a count of bytes. Each read
    // gets its own Reader, since the first one has failed by then.
    Reader texts(body.data(), body.size());
    Units name;
    EXPECT_FALSE(texts.Text(name));
    EXPECT_TRUE(texts.Failed());
    EXPECT_TRUE(name.empty());
    Reader bytes(body.data(), body.size());
    std::vector<uint8_t> data;
    bytes.Bytes(data);
    EXPECT_TRUE(bytes.Failed());
    EXPECT_TRUE(data.empty());
}

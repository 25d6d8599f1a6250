// DLGTEMPLATEEX: version 1, signature 0xFFFF, then the dialog's fields, menu,
// class and title as "sz_Or_Ord", the font when DS_SETFONT is set, and the
// items, each DWORD-aligned.
#include "platform/afx/posix/DialogTemplate.h"

namespace afx_posix {

namespace {

// Turns the bytes of an extended dialog resource into a DialogTemplate with its items. Reader is a
// little-endian cursor with a lasting failure flag: a read past the end returns zero and clears
// m_ok, so Parse can read a run of fields and ask Ok() afterwards. Parse has to take the fields in
// stored order, because the variable-length texts decide where everything after them lies.
// PredefinedClass then gives an item whose class was stored by name the matching ordinal.
class Reader {
public:
    Reader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    bool Ok() const { return m_ok; }
    void Align4() { m_pos = (m_pos + 3) & ~size_t(3); }
    WORD Word()
    {
        // Align4 can move the position beyond the end, 5 of 5 bytes becoming 8, and the unsigned
        // difference then wraps to a huge number; the second test catches that.
        if (m_size - m_pos < 2 || m_pos > m_size) {
            m_ok = false;
            m_pos = m_size;
            return 0;
        }
        const WORD w = WORD(m_data[m_pos] | m_data[m_pos + 1] << 8);
        m_pos += 2;
        return w;
    }
    DWORD Dword()
    {
        // Read in a statement of its own because the operands of | have no fixed order of
        // evaluation; two Word() calls in one expression could swap the halves.
        const WORD low = Word();
        return DWORD(low) | DWORD(Word()) << 16;
    }
    BYTE Byte()
    {
        if (m_pos >= m_size) {
            m_ok = false;
            return 0;
        }
        return m_data[m_pos++];
    }
    std::u16string Text()
    {
        std::u16string text;
        // A failed read also returns 0, so a text without its terminator ends here with what was
        // read and m_ok false.
        for (WORD unit = Word(); m_ok && unit; unit = Word())
            text += char16_t(unit);
        return text;
    }
    // sz_Or_Ord: 0 none, 0xFFFF and an ordinal, or a text.
    void TextOrOrdinal(WORD& ordinal, std::u16string& text)
    {
        ordinal = 0;
        text.clear();
        const WORD first = Word();
        if (first == 0xFFFF) {
            ordinal = Word();
        } else if (first) {
            // The unit read to tell the three forms apart is already the text's first character,
            // so it goes in front of the rest.
            text += char16_t(first);
            text += Text();
        }
    }
    void Skip(size_t count)
    {
        if (m_size - m_pos < count || m_pos > m_size) {
            m_ok = false;
            m_pos = m_size;
        } else {
            m_pos += count;
        }
    }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Folds only ASCII letters, so "Button" gives 0x80. A name outside the table, or an empty one,
// gives 0, and the item is then known by className alone.
WORD PredefinedClass(const std::u16string& name)
{
    std::u16string upper;
    for (char16_t c : name)
        upper += c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    const struct {
        const char16_t* name;
        WORD ordinal;
    } classes[] = {{u"BUTTON", 0x80}, {u"EDIT", 0x81}, {u"STATIC", 0x82},
                   {u"LISTBOX", 0x83}, {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
    for (const auto& known : classes)
        if (upper == known.name)
            return known.ordinal;
    return 0;
}

} // namespace

// Fields are stored as they are read, so after a false result the template may be partly filled,
// with items holding those read whole before the data ran short.
bool DialogTemplate::Parse(const BYTE* data, size_t size)
{
    Reader in(data, size);
    if (in.Word() != 1 || in.Word() != 0xFFFF)
        return false;
    helpId = in.Dword();
    exStyle = in.Dword();
    style = in.Dword();
    const WORD count = in.Word();
    x = short(in.Word());
    y = short(in.Word());
    cx = short(in.Word());
    cy = short(in.Word());
    WORD ordinal;
    std::u16string ignored;
    in.TextOrOrdinal(ordinal, ignored); // menu
    in.TextOrOrdinal(ordinal, ignored); // window class
    caption = in.Text();
    // Without DS_SETFONT the data has no font fields, and reading them would eat into the first
    // item.
    if (style & DS_SETFONT) {
        pointSize = in.Word();
        weight = in.Word();
        italic = in.Byte();
        charset = in.Byte();
        typeface = in.Text();
    }
    items.clear();
    for (WORD i = 0; i < count && in.Ok(); ++i) {
        // Aligned before each item rather than after it, so the last one needs no padding behind
        // it.
        in.Align4();
        DialogItem item;
        item.helpId = in.Dword();
        item.exStyle = in.Dword();
        item.style = in.Dword();
        item.x = short(in.Word());
        item.y = short(in.Word());
        item.cx = short(in.Word());
        item.cy = short(in.Word());
        item.id = in.Dword();
        in.TextOrOrdinal(item.classOrdinal, item.className);
        // Resource compilers may store a predefined class by name.
        if (!item.classOrdinal)
            item.classOrdinal = PredefinedClass(item.className);
        WORD textOrdinal;
        in.TextOrOrdinal(textOrdinal, item.text);
        const WORD extra = in.Word();
        // Creation data is not kept, but its length must be stepped over to reach the next item.
        in.Skip(extra);
        if (in.Ok())
            items.push_back(item);
    }
    return in.Ok();
}

} // namespace afx_posix

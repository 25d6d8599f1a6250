// Escaped strings of the file format, read as Wine's reader reads them:
// C escapes, octal, \x with one to four digits, raw UTF-8.
#include "RegistryFileText.h"

namespace posix_registry {

namespace {

// Appends the code point as UTF-16.
void AppendCodePoint(std::u16string& out, char32_t cp)
{
    // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose top bits give
    // 0xD83D and low ten bits 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
        out += char16_t(cp);
    }
}

} // namespace

// Appends to out without clearing it. On false, i stands at the end of s and out keeps what was
// decoded so far.
bool Unescape(std::string_view s, size_t& i, char delimiter, std::u16string& out)
{
    while (i < s.size()) {
        // Most text is plain ASCII: copy a run of it at once.
        size_t run = i;
        // The run stops at a backslash, the delimiter or a non-ASCII byte; the code below handles
        // each of these one at a time.
        while (run < s.size()) {
            const unsigned char r = static_cast<unsigned char>(s[run]);
            if (r == '\\' || r == static_cast<unsigned char>(delimiter) || r >= 0x80)
                break;
            ++run;
        }
        if (run > i) {
            const size_t old = out.size();
            out.resize(old + (run - i));
            for (size_t k = i; k < run; ++k)
                out[old + (k - i)] = char16_t(static_cast<unsigned char>(s[k]));
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(delimiter)) {
            ++i;
            return true;
        }
        if (c == '\\') {
            ++i;
            // A backslash as the last character has nothing to escape, so the string counts as
            // unterminated.
            if (i >= s.size())
                return false;
            const char e = s[i];
            switch (e) {
            case 'a': out += u'\a'; ++i; continue;
            case 'b': out += u'\b'; ++i; continue;
            case 'e': out += char16_t(27); ++i; continue;
            case 'f': out += u'\f'; ++i; continue;
            case 'n': out += u'\n'; ++i; continue;
            case 'r': out += u'\r'; ++i; continue;
            case 't': out += u'\t'; ++i; continue;
            case 'v': out += u'\v'; ++i; continue;
            case 'x': {
                ++i;
                unsigned value = 0;
                int digits = 0;
                // Stopping at four digits keeps the value within one UTF-16 unit: \x00e9a is
                // U+00E9 followed by the letter a.
                while (digits < 4 && i < s.size() && HexValue(s[i]) >= 0) {
                    value = value * 16 + unsigned(HexValue(s[i]));
                    ++i;
                    ++digits;
                }
                // With no hex digit after it, \x stands for the letter x itself.
                out += digits ? char16_t(value) : u'x';
                continue;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned value = 0;
                    int digits = 0;
                    // At most three octal digits are taken, so \0012 is the unit 1 and then the
                    // character 2.
                    while (digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                        value = value * 8 + unsigned(s[i] - '0');
                        ++i;
                        ++digits;
                    }
                    out += char16_t(value & 0xFFFF);
                    continue;
                }
                out += char16_t(static_cast<unsigned char>(e));
                ++i;
                continue;
            }
        }
        if (c < 0x80) {
            out += char16_t(c);
            ++i;
            continue;
        }
        // Raw UTF-8, as Wine accepts it; bytes that do not form a character
        // are dropped.
        size_t need = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        // The chain above gives 2 for these bytes too, since they are over 0xE0, but no UTF-8
        // character starts with them.
        if (c >= 0xF5)
            need = 0;
        char32_t cp = need == 3 ? (c & 0x07) : need == 2 ? (c & 0x0F) : (c & 0x1F);
        size_t j = 1;
        for (; need && j <= need && i + j < s.size(); ++j) {
            const unsigned char t = static_cast<unsigned char>(s[i + j]);
            if ((t & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (t & 0x3F);
        }
        // j gets this far only when every continuation byte was there: E2 82 AC has need 2, ends
        // with j at 3 and gives U+20AC.
        if (need && j == need + 1) {
            AppendCodePoint(out, cp);
            i += need + 1;
        } else {
            // Only the lead byte is skipped, so the byte that broke the sequence is read again: E2
            // 41 still yields the letter A.
            i += 1;
        }
    }
    return false;
}

} // namespace posix_registry

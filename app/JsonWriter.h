// CJsonWriter: the command line's JSON, one object at a time, as text.
#pragma once

#include "app/FailureReason.h" // WideText

// Builds one JSON text in order: objects and arrays are opened and closed
// by the caller, a key precedes each member of an object. The writer puts
// the commas and escapes strings (quotes, backslashes, control characters;
// every other unit as it is, so the output is UTF-16 that becomes UTF-8).
// It does not check the order it is given: a wrong nesting is the caller's.
class CJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(const WideText& name);
    void String(const WideText& text);
    void Number(unsigned long long number);
    void Bool(bool value);
    void Null();

    const WideText& GetText() const { return m_text; }

private:
    // Before a value or a key: the comma when one came before at this level.
    void Separate();

    WideText m_text;
    bool m_bFirst = true;      // nothing yet at this level
    bool m_bAfterKey = false;  // the value of a key comes next
};

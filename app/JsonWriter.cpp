// CJsonWriter: commas and string escapes of JSON.
#include "app/JsonWriter.h"

void CJsonWriter::Separate()
{
    if (m_bAfterKey) {
        m_bAfterKey = false;
        return;
    }
    if (!m_bFirst)
        m_text += TEXT(",");
    m_bFirst = false;
}

void CJsonWriter::BeginObject()
{
    Separate();
    m_text += TEXT("{");
    m_bFirst = true;
}

void CJsonWriter::EndObject()
{
    m_text += TEXT("}");
    m_bFirst = false;
}

void CJsonWriter::BeginArray()
{
    Separate();
    m_text += TEXT("[");
    m_bFirst = true;
}

void CJsonWriter::EndArray()
{
    m_text += TEXT("]");
    m_bFirst = false;
}

void CJsonWriter::Key(const WideText& name)
{
    String(name);
    m_text += TEXT(":");
    m_bAfterKey = true;
}

void CJsonWriter::String(const WideText& text)
{
    Separate();
    static const WCHAR kHex[] = TEXT("0123456789abcdef");
    m_text += TEXT("\"");
    for (WCHAR unit : text) {
        switch (unit) {
        case '"':
            m_text += TEXT("\\\"");
            break;
        case '\\':
            m_text += TEXT("\\\\");
            break;
        case '\n':
            m_text += TEXT("\\n");
            break;
        case '\r':
            m_text += TEXT("\\r");
            break;
        case '\t':
            m_text += TEXT("\\t");
            break;
        default:
            if (unit < 0x20) {
                m_text += TEXT("\\u00");
                m_text += kHex[unit >> 4];
                m_text += kHex[unit & 15];
            } else {
                m_text += unit;
            }
        }
    }
    m_text += TEXT("\"");
}

void CJsonWriter::Number(unsigned long long number)
{
    Separate();
    WideText digits;
    do {
        digits.insert(digits.begin(), WCHAR(TEXT('0') + number % 10));
        number /= 10;
    } while (number);
    m_text += digits;
}

void CJsonWriter::Bool(bool value)
{
    Separate();
    m_text += value ? TEXT("true") : TEXT("false");
}

void CJsonWriter::Null()
{
    Separate();
    m_text += TEXT("null");
}

// CError: the result protocol and the error trace of failure codes.
#include "utility/Error.h"

#include "utility/Tracer.h"

namespace DravoPlatform {
namespace Utility {

CError::CError(LONG code, LPCWSTR function)
    : m_nCode(code), m_pszFunction(function), m_nLine(-1)
{
}

CError& CError::SetCode(LONG code)
{
    m_nCode = code;
    Trace();
    return *this;
}

CCharacters CError::GetFunction() const
{
    return CCharacters(m_pszFunction);
}

void CError::SetText(LPCWSTR text)
{
    m_strText = text;
}

CCharacters CError::GetText() const
{
    return m_strText;
}

void CError::SetFile(LPCWSTR file)
{
    m_strFile = file;
}

CCharacters CError::GetFile() const
{
    return m_strFile;
}

void CError::SetLine(LONG line)
{
    m_nLine = line;
}

LONG CError::GetLine() const
{
    return m_nLine;
}

void CError::SetAPI(LPCWSTR api)
{
    m_strAPI = api;
    m_nCode = kCodeApi;
    Trace();
}

CCharacters CError::GetAPI() const
{
    return m_strAPI;
}

namespace {

// The texts of the failure codes, exactly as traced (their spellings included).
const char* CodeText(LONG code)
{
    switch (code) {
    case kCodeMemory: return "Memory Error";
    case kCodeParameter: return "Parameter Error";
    case kCodeNotInitialized: return "Not Initialized";
    case kCodeKernel: return "Kernel Error";
    case -6: return "Assistant Error";
    case kCodeSystem: return "System Error";
    case -9: return "Not Implemented";
    case kCodeCall: return "Call Error";
    case -11: return "Not Active Model";
    case -12: return "History Operate Error";
    case -13: return "Busy Operate Error";
    case -14: return "File Format Error";
    case -16: return "Permission Denined";
    case -17: return "Error Passeword";
    case kCodeApi: return "API Error";
    case -20: return "Import Different Model Type";
    case -21: return "No Change Relative Path";
    case -22: return "No Set Link File";
    case -23: return "No Replace Part File";
    case -24: return "Animation Error";
    case -25: return "Name Error";
    case -26: return "Group Error";
    case -27: return "Shell Error";
    case -28: return "Read Only Error";
    case -29: return "KTR Error";
    case -30: return "Dravo Extention Error";
    case -31: return "Acorbat Competitive Error";
    case -32: return "Acrobat No Exist Error";
    case -33: return "Acrobat Convert Error";
    case -34: return "Acrobat File Error";
    case -35: return "KTR Edit Denied";
    case -36: return "KTR Copy Denied";
    case -50: return "Stream Error";
    case -51: return "Stream Timeout Error";
    // -8, -15 and -18 have no name of their own and, like 0, -1, -37 to -49
    // and everything below -51, are traced as plain failures.
    default: return "Failure";
    }
}

// A name that holds no text is traced as an empty name, never as a null
// pointer handed to printf.
const char* NarrowOrEmpty(const CCharacters& name)
{
    const char* narrow = name.GetAnsi();
    return narrow ? narrow : "";
}

} // namespace

void CError::Trace() const
{
    if (m_nCode > 0)
        return;
    if (!CTracer::IsErrorEnabled())
        return;
    const CCharacters function(m_pszFunction);
    CTracer::Trace("%s\tError Is %s\n", NarrowOrEmpty(function), CodeText(m_nCode));
    if (m_nCode == kCodeKernel) {
        const CCharacters file = GetFile();
        CTracer::Trace("%s\tLine = %d\n", NarrowOrEmpty(file), int(GetLine()));
    }
    if (m_nCode == kCodeApi) {
        const CCharacters api = GetAPI();
        CTracer::Trace("API is %s\n", NarrowOrEmpty(api));
    }
}

} // namespace Utility
} // namespace DravoPlatform

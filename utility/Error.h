// CError: the result object that every library operation returns by value.
#pragma once

#include "platform/Win32.h"
#include "utility/Characters.h"

namespace DravoPlatform {
namespace Utility {

// Vocabulary: code 1 is success; any code above 0 is a result that is not a
// failure (2: nothing there, nothing to do); 0 and below are failures (-2
// memory, -3 parameter, -4 not initialised, -7 system, -10 call, -19 a system
// function failed, named in the API field). By name, the numbers kept:
constexpr LONG kCodeSuccess = 1;
constexpr LONG kCodeNothingThere = 2; // nothing there, nothing to do: no failure
constexpr LONG kCodeMemory = -2;
constexpr LONG kCodeParameter = -3;
constexpr LONG kCodeNotInitialized = -4;
constexpr LONG kCodeKernel = -5; // traced with its file and line
constexpr LONG kCodeSystem = -7;
constexpr LONG kCodeCall = -10;
constexpr LONG kCodeApi = -19; // a system function failed, named in the API field

// Protocol: an operation creates its result with code 1 and its own name
// ("CBuffer::Resize"), changes the code only through SetCode or SetAPI, which
// hand the result to Trace once per call, and returns it by value. A code given
// to the constructor or carried by a copy is never traced.
//
// The function name is a pointer that is never copied: it must outlive every
// copy (the library passes literals). Copies share the strings' records.
class CError {
public:
    CError(LONG code, LPCWSTR function);
    CError(const CError& other) = default;
    CError& operator=(const CError& other) = default;
    // Not virtual. Members go in reverse order: API, file, text.
    ~CError() = default;

    CError& SetCode(LONG code);
    LONG GetCode() const { return m_nCode; }
    bool IsFailure() const { return m_nCode <= 0; }

    virtual CCharacters GetFunction() const;
    virtual void SetText(LPCWSTR text);
    virtual CCharacters GetText() const;
    virtual void SetFile(LPCWSTR file);
    virtual CCharacters GetFile() const;
    virtual void SetLine(LONG line);
    virtual LONG GetLine() const;
    virtual void SetAPI(LPCWSTR api);
    virtual CCharacters GetAPI() const;
    // Writes the trace lines of a failure code when the tracer asks for them;
    // changes nothing in the object.
    virtual void Trace() const;

private:
    CCharacters m_strText;
    CCharacters m_strFile;
    CCharacters m_strAPI;
    LONG m_nCode;
    LPCWSTR m_pszFunction;
    LONG m_nLine;
};

} // namespace Utility
} // namespace DravoPlatform

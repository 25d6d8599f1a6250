/*
 * Puts up an error box with no owner window: the caption follows the user interface language, and
 * both strings go from UTF-8 to UTF-16 because MessageBoxW takes wide text.
 */
#include "platform/afx/posix/StartMessage.h"
#include "platform/afx/posix/Resources.h"
#include "platform/afx/posix/UserMessages.h"
#include "platform/posix/CodePage.h"

namespace afx_posix {

const char* ProgramCaption()
{
    return UserInterfaceLanguage() == 1041 ? u8"Quorvex Microsoft Office 設定" : "Quorvex Microsoft Office Setting";
}

void ShowStartMessage(const std::string& text)
{
    const std::u16string message = PosixUtf16(text);
    const std::u16string caption = PosixUtf16(ProgramCaption());
    MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

} // namespace afx_posix

#include "platform/afx/posix/StartMessage.h"
#include "platform/afx/posix/UserMessages.h"
#include "platform/posix/CodePage.h"

namespace afx_posix {

void ShowStartMessage(const std::string& text)
{
    const std::u16string message = PosixUtf16(text);
    const std::u16string caption = PosixUtf16("Quorvex Microsoft Office Setting");
    MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

} // namespace afx_posix

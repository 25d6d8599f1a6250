#include "platform/afx/posix/StartMessage.h"
#include "platform/afx/posix/UserMessages.h"

namespace afx_posix {

std::u16string FromUtf8(const std::string& text)
{
    if (text.empty())
        return std::u16string();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::u16string out(size_t(units > 0 ? units : 0), u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], units);
    return out;
}

void ShowStartMessage(const std::string& text)
{
    const std::u16string message = FromUtf8(text);
    const std::u16string caption = FromUtf8("Quorvex Microsoft Office Setting");
    MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

} // namespace afx_posix

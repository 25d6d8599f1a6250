// Test helpers for the framework's state file (QUORVEX_AFX_STATE_FILE): the
// line it writes for the last message box.
#pragma once

#include <sstream>
#include <string>

namespace TestSupport {

struct MessageBoxState {
    bool shown = false; // a box was shown at all
    bool open = false;  // it is up now
    std::string icon;
    std::string caption;
    std::string text; // line feeds as \n
};

inline MessageBoxState ParseMessageBox(const std::string& content)
{
    MessageBoxState box;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("messagebox ", 0) != 0)
            continue;
        const size_t caption = line.find(" caption=");
        const size_t text = line.find(" text=", caption);
        if (caption == std::string::npos || text == std::string::npos)
            continue;
        box.shown = true;
        box.open = line.find(" open=1 ") != std::string::npos;
        const size_t icon = line.find(" icon=");
        box.icon = icon < caption ? line.substr(icon + 6, caption - icon - 6) : "";
        box.caption = line.substr(caption + 9, text - caption - 9);
        box.text = line.substr(text + 6);
    }
    return box;
}

} // namespace TestSupport

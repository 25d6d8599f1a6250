// The framework's state file (QUORVEX_AFX_STATE_FILE) as the window tests
// read it: a "dialog" line, a "control" line for each control in template
// order, and a "messagebox" line for the last message box.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace TestSupport {

struct ControlState {
    int id = 0;
    std::string cls;
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = false, visible = false, checked = false, focused = false, isDefault = false;
    int need = 0; // the width its text needs
    std::string text;
};

struct MessageBoxState {
    bool shown = false; // a box was shown at all
    bool open = false;  // it is up now
    std::string icon;
    std::string caption;
    std::string text; // line feeds as \n
};

struct DialogState {
    bool shown = false;    // a dialog line was there
    bool complete = false; // shown, and every control line had every field
    int clientW = 0, clientH = 0, baseX = 0, baseY = 0;
    std::string caption;
    std::map<int, ControlState> controls;
    std::vector<int> order; // the ids as the file lists them
    MessageBoxState box;

    // The id of the control with the focus; 0 when none has it.
    int Focused() const;
};

DialogState ParseState(const std::string& content);

// The message box of a state file's content.
inline MessageBoxState ParseMessageBox(const std::string& content)
{
    return ParseState(content).box;
}

} // namespace TestSupport

/*
 * Turns the text of a state file into a DialogState, line by line, choosing by the word a line
 * starts with. Dialog and control lines are read through Field, one name at a time; a message box
 * line has its own parser, as its caption and its text may both hold spaces. A field that is
 * missing leaves an empty or zero value and clears the complete flag.
 */
#include "tests/support/StateFile.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace TestSupport {

namespace {

// The value of " name=" in a line: up to the next space, or to the end of
// the line for the texts. found says whether the line has the field.
std::string Field(const std::string& line, const std::string& name, bool& found)
{
    // The leading space makes the name match whole: " id=" is not found inside " grid=".
    const size_t at = line.find(" " + name + "=");
    found = at != std::string::npos;
    if (!found)
        return "";
    // The 2 counts the space and the equals sign: in "control id=12 class=Button", at is 7 and
    // from is 11.
    const size_t from = at + name.size() + 2;
    if (name == "text" || name == "caption")
        return line.substr(from);
    // With no further space, find gives npos and the count stays huge, so substr stops at the end
    // of the line.
    return line.substr(from, line.find(' ', from) - from);
}

MessageBoxState ParseMessageBoxLine(const std::string& line)
{
    MessageBoxState box;
    const size_t caption = line.find(" caption=");
    // Without a caption this search starts at npos and finds nothing either.
    const size_t text = line.find(" text=", caption);
    if (caption == std::string::npos || text == std::string::npos)
        return box;
    box.shown = true;
    box.open = line.find(" open=1 ") != std::string::npos;
    const size_t icon = line.find(" icon=");
    // A missing icon is npos, which is never below caption, so it gives "".
    box.icon = icon < caption ? line.substr(icon + 6, caption - icon - 6) : "";
    box.caption = line.substr(caption + 9, text - caption - 9);
    box.text = line.substr(text + 6);
    return box;
}

} // namespace

int DialogState::Focused() const
{
    // The map runs in ascending id order: if several had the focus, the lowest id would be
    // returned.
    for (const auto& entry : controls)
        if (entry.second.focused)
            return entry.first;
    return 0;
}

DialogState ParseState(const std::string& content)
{
    DialogState state;
    bool everyField = true;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        bool found = false;
        const auto field = [&](const char* name) {
            const std::string value = Field(line, name, found);
            // Once false it stays false, for the dialog line's fields as well as the controls'.
            everyField = everyField && found;
            return value;
        };
        if (line.rfind("dialog ", 0) == 0) {
            std::sscanf(field("client").c_str(), "%dx%d", &state.clientW, &state.clientH);
            std::sscanf(field("base").c_str(), "%d,%d", &state.baseX, &state.baseY);
            state.caption = field("caption");
            state.shown = true;
        } else if (line.rfind("control ", 0) == 0) {
            ControlState c;
            c.id = std::atoi(field("id").c_str());
            c.cls = field("class");
            std::sscanf(field("rect").c_str(), "%d,%d,%d,%d", &c.x, &c.y, &c.w, &c.h);
            c.enabled = field("enabled") == "1";
            c.visible = field("visible") == "1";
            c.checked = field("checked") == "1";
            c.focused = field("focused") == "1";
            c.isDefault = field("default") == "1";
            c.need = std::atoi(field("need").c_str());
            c.text = field("text");
            // An id listed twice stands twice in order, while controls keeps only its last line.
            state.order.push_back(c.id);
            state.controls[c.id] = c;
        } else if (line.rfind("messagebox ", 0) == 0) {
            const MessageBoxState box = ParseMessageBoxLine(line);
            // A line without caption or text leaves the box of an earlier line in place.
            if (box.shown)
                state.box = box;
        }
    }
    state.complete = state.shown && everyField;
    return state;
}

} // namespace TestSupport

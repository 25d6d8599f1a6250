// The comparison of two probe outputs (ProbeDiff.h).
#include "tests/oracle/ProbeDiff.h"

#include <algorithm>
#include <regex>

namespace oracle {

namespace {

// Splits two probe outputs into lines, pairs the lines by position and reports where they part. A
// pair that differs is let through when both lines agree up to the result and one entry of the
// list matches both in full; otherwise it counts as a difference, and the first such pair goes
// into the report. Lines are not realigned, so one extra line shifts all that follow it. A newline
// at the end adds no empty line, and a carriage return before a newline is dropped, so Windows and
// Linux line ends compare equal.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// Both patterns of an entry stay together, so that a pair cannot be allowed by halves of two
// entries.
struct Compiled {
    std::regex wine, ours;
};

// An allowed difference lies in the outputs only: both lines are the same
// up to the end of the result ("... -> 2").
bool SameCallAndResult(const std::string& wine, const std::string& ours)
{
    // For "x -> 2 a" arrow is 1 and end is 6, so the other line must start with "x -> 2"; the look
    // at ours[end] then turns down "x -> 23". When the result ends the line, find gives npos and
    // min makes it the line's size.
    const size_t arrow = wine.find(" -> ");
    if (arrow == std::string::npos)
        return false;
    const size_t end = std::min(wine.find(' ', arrow + 4), wine.size());
    return ours.compare(0, end, wine, 0, end) == 0 && (ours.size() == end || ours[end] == ' ');
}

// How many lines before the first difference are shown with it.
const size_t kContext = 6;

} // namespace

// In the patterns, type=[127] covers REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ. The list is built on
// the first call and lives until the program ends, so the reference stays valid.
const std::vector<AllowedDifference>& AllowedDifferences()
{
    // Each entry names Wine's fault and the layer's answer in its place.
    static const std::vector<AllowedDifference> allowed = {
        {R"(query (\S+) (".*") buf=(exact|one)\(1\) -> 0 type=[127] size=1 data=([0-9a-f]{2}) past=2)",
         R"(query (\S+) (".*") buf=(exact|one)\(1\) -> 0 type=[127] size=1 data=([0-9a-f]{2}))",
         "Wine writes its added terminator past a buffer of 1 byte (it counts the room as 1 - 2 units "
         "unsigned); the layer writes nothing past the caller's buffer"},
        {R"(query (\S+) (".*") buf=large\(9\) -> 0 type=[127] size=1 data=([0-9a-f]{2}) tail=0000)",
         R"(query (\S+) (".*") buf=large\(9\) -> 0 type=[127] size=1 data=([0-9a-f]{2}))",
         "for a text of one byte Wine decides on its added terminator by the byte before the caller's buffer; "
         "the layer adds none to a text shorter than one unit"},
        {R"(create .* -> [1-9]\d* key=untouched disp=\S+)", R"(create .* -> [1-9]\d* key=null disp=untouched)",
         "Wine's RegCreateKeyExW leaves the caller's handle as it was when it fails, and may set a "
         "disposition of a key it did not give; the layer nulls the handle on every failure, as Wine's "
         "RegOpenKeyExW does, so that a caller never closes a stale value"},
        {R"(create (h\d) (h\d) "" sam=(\S+) opt=(\S+) -> 0 key=new disp=created)",
         R"(create (h\d) (h\d) "" sam=(\S+) opt=(\S+) -> 0 key=new disp=opened)",
         "with an empty subkey Wine's RegCreateKeyExW opens the parent again and calls it made; the key "
         "existed, and the layer says so"},
    };
    return allowed;
}

Comparison Compare(const std::string& wine, const std::string& ours, const std::vector<AllowedDifference>& allowed)
{
    std::vector<Compiled> patterns;
    for (const AllowedDifference& entry : allowed)
        patterns.push_back({std::regex(entry.wine), std::regex(entry.ours)});
    const std::vector<std::string> wineLines = Lines(wine), ourLines = Lines(ours);
    Comparison result;
    const size_t common = std::min(wineLines.size(), ourLines.size());
    // The value common means that no pair has differed yet; it is one past the last index
    // compared.
    size_t first = common;
    size_t differing = 0;
    for (size_t i = 0; i < common; ++i) {
        if (wineLines[i] == ourLines[i])
            continue;
        const bool isAllowed =
            SameCallAndResult(wineLines[i], ourLines[i]) &&
            std::any_of(patterns.begin(), patterns.end(), [&](const Compiled& pattern) {
                return std::regex_match(wineLines[i], pattern.wine) && std::regex_match(ourLines[i], pattern.ours);
            });
        if (isAllowed) {
            ++result.allowed;
            continue;
        }
        if (first == common)
            first = i;
        ++differing;
    }
    if (first == common && wineLines.size() == ourLines.size())
        return result;
    std::string text;
    if (first < common) {
        text = std::to_string(differing) + " lines differ; the first at line " + std::to_string(first + 1) + ":\n";
        // The test keeps the unsigned subtraction from wrapping: first = 10 starts at index 4,
        // first = 3 at index 0.
        for (size_t i = first > kContext ? first - kContext : 0; i < first; ++i)
            text += "        " + wineLines[i] + "\n";
        text += "  wine: " + wineLines[first] + "\n  ours: " + ourLines[first] + "\n";
    }
    // Lines past the shorter output are in no pair, so the two counts are what reports them.
    if (wineLines.size() != ourLines.size())
        text += "wine gave " + std::to_string(wineLines.size()) + " lines, the layer " +
                std::to_string(ourLines.size()) + "\n";
    result.firstDifference = text;
    return result;
}

} // namespace oracle

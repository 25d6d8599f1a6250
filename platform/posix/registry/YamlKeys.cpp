// Reads the block maps of a front-end's YAML file line by line. PyYAML, which
// writes Bottles' files, folds a long plain or quoted scalar onto indented
// lines of its own, so a deeper line that is no key continues the scalar
// before it.
#include "YamlKeys.h"

#include <vector>

namespace posix_registry {

namespace {

struct OpenMap {
    int keyIndent;        // the indentation of the key that opened it (-1: the document)
    int childIndent;      // its keys' indentation, once its first key is seen
    std::string path;
};

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A plain scalar ends at a comment (" #").
std::string_view PlainScalar(std::string_view text)
{
    const size_t comment = text.find(" #");
    if (comment != std::string_view::npos)
        text = text.substr(0, comment);
    return Trim(text);
}

// A quoted scalar from its opening quote: false while its closing quote is
// not in text (it goes on on the next line). Single quotes double
// themselves; double quotes take the common backslash escapes.
bool Unquote(std::string_view text, std::string& value)
{
    const char quote = text[0];
    value.clear();
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'' && c == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                value += '\'';
                ++i;
                continue;
            }
            return true;
        }
        if (quote == '"' && c == '"')
            return true;
        if (quote == '"' && c == '\\' && i + 1 < text.size()) {
            const char escaped = text[++i];
            value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            continue;
        }
        value += c;
    }
    return false;
}

// Where the key of a line ends: at ": " or a final ':' outside quotes.
size_t KeyEnd(std::string_view line)
{
    size_t start = 0;
    if (!line.empty() && (line[0] == '"' || line[0] == '\'')) {
        start = line.find(line[0], 1);
        if (start == std::string_view::npos)
            return std::string_view::npos;
    }
    for (size_t i = start; i < line.size(); ++i)
        if (line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' '))
            return i;
    return std::string_view::npos;
}

} // namespace

std::optional<std::map<std::string, std::string>> ReadYamlKeys(std::string_view text)
{
    std::map<std::string, std::string> keys;
    std::vector<OpenMap> open{{-1, -1, std::string()}};
    int skipDeeperThan = -1;      // inside a sequence item or a block scalar
    std::string continued;        // the path of a scalar that may go on
    int continuedIndent = -1;
    std::string openQuote;        // a quoted scalar not closed yet
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (!openQuote.empty()) {
            openQuote += ' ';
            openQuote += Trim(line);
            std::string value;
            if (Unquote(openQuote, value)) {
                keys[continued] = value;
                openQuote.clear();
                continued.clear();
            }
            continue;
        }

        size_t indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) {
            if (line[indent] == '\t')
                return std::nullopt;
            ++indent;
        }
        const std::string_view body = line.substr(indent);
        if (body.empty() || body[0] == '#')
            continue;
        if (line == "---" || line == "...")
            continue;
        const int depth = int(indent);
        if (skipDeeperThan >= 0 && depth > skipDeeperThan)
            continue;
        skipDeeperThan = -1;
        if (body[0] == '-' && (body.size() == 1 || body[1] == ' ')) {
            skipDeeperThan = depth;
            continued.clear();
            continue;
        }

        const size_t keyEnd = KeyEnd(body);
        if (keyEnd == std::string_view::npos) {
            if (continued.empty() || depth <= continuedIndent)
                return std::nullopt;
            keys[continued] += ' ';
            keys[continued] += PlainScalar(body);
            continue;
        }
        continued.clear();

        std::string key(Trim(body.substr(0, keyEnd)));
        if (!key.empty() && (key[0] == '"' || key[0] == '\'')) {
            std::string unquoted;
            if (!Unquote(key, unquoted))
                return std::nullopt;
            key = unquoted;
        }
        if (key.empty())
            return std::nullopt;

        while (open.size() > 1 && depth <= open.back().keyIndent)
            open.pop_back();
        OpenMap& parent = open.back();
        if (parent.childIndent < 0) {
            if (depth <= parent.keyIndent)
                return std::nullopt;
            parent.childIndent = depth;
        } else if (depth != parent.childIndent) {
            return std::nullopt;
        }
        const std::string path = parent.path.empty() ? key : parent.path + "." + key;

        const std::string_view value = Trim(body.substr(keyEnd + 1));
        if (value.empty() || value[0] == '#') {
            open.push_back({depth, -1, path});
        } else if (value[0] == '|' || value[0] == '>') {
            skipDeeperThan = depth;
        } else if (value[0] == '{' || value[0] == '[') {
            // A flow collection: none of the keys read here is one.
        } else if (value[0] == '"' || value[0] == '\'') {
            std::string unquoted;
            if (Unquote(value, unquoted)) {
                keys[path] = unquoted;
            } else {
                openQuote = std::string(value);
                continued = path;
            }
        } else {
            keys[path] = std::string(PlainScalar(value));
            continued = path;
            continuedIndent = depth;
        }
    }
    if (!openQuote.empty())
        return std::nullopt;
    return keys;
}

} // namespace posix_registry

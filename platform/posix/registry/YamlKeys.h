// The scalar keys of a YAML file, as the Wine front-ends write their
// configuration (Bottles' bottle.yml and data.yml, Lutris' game files): block
// maps nested by indentation, with plain or quoted scalars. Enough to read a
// few known keys; not a YAML parser.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace posix_registry {

// Each scalar of a block map under its dotted path ("game.prefix"); keys of
// sequence items and flow collections are passed over. Nothing when the
// text is not such a file: a tab in the indentation, a line that is neither
// a key, a sequence item nor a comment, an indentation no open map has, an
// unterminated quote. A front-end's file that does not read is passed over.
std::optional<std::map<std::string, std::string>> ReadYamlKeys(std::string_view text);

} // namespace posix_registry

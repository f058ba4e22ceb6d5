// Writing TOML by hand: one string writer for every TOML file the programs
// write (the launcher's options file, the profile store's files), so that
// each file stays readable by toml++ and every other TOML reader.
#pragma once
#include <string>
#include <string_view>

namespace fsv {

// The text as a TOML basic string, quotes included. Control bytes and 0x7F
// are escaped; valid UTF-8 sequences stay as they are; a byte that begins no
// valid sequence (a path that is not UTF-8) is written as U+FFFD, since a
// TOML file holding it would be refused whole.
std::string TomlString(std::string_view text);

}  // namespace fsv

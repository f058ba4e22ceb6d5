// The built-in template of the runtime configuration file fsvelvetine.toml.
#pragma once
#include <string_view>

namespace fsvelvetine {

// 188 lines: 73 settings, each group after the comment block that explains it.
std::string_view RuntimeConfigTemplate();

}  // namespace fsvelvetine

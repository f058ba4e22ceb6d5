#include "mods/hook_support.h"

#include "fsv/crc32.h"

namespace fsvelvetine {

uint32_t Key(std::string_view name) { return fsv::NameKey(name); }

}  // namespace fsvelvetine

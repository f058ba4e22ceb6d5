// The version of the game's executable this build's recompiled code was made
// from: the finished CRC-32 (as zlib gives it) of its default.xex. The build
// sets it (CMake cache variable FSV_GAME_XEX_CRC32, which the generated code
// brings); both programs take it from there.
#pragma once
#include <cstdint>

#ifndef FSV_GAME_XEX_CRC32
#define FSV_GAME_XEX_CRC32 0x00000000
#endif

namespace fsvelvetine {

inline constexpr uint32_t kExpectedXexCrc32 = static_cast<uint32_t>(FSV_GAME_XEX_CRC32);
// The game's name, the caption of the program's message boxes and its window.
inline constexpr const char* kGameTitle = "Fretstar: Velvetine";

}  // namespace fsvelvetine

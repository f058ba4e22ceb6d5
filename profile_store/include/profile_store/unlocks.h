// A profile's achievement unlocks per title: {profile}/achievements/<title>.toml,
// the same text form the runtime writes into an installation's user-data folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "profile_store/file_rules.h"
#include "profile_store/store.h"

namespace profile_store {

// Achievement id -> unlock time (FILETIME, 100 ns since 1601; 0 = not known).
using UnlockMap = std::map<uint32_t, int64_t>;

// {profile folder}/achievements/<title %08X>.toml
std::filesystem::path UnlocksFile(const Profile& profile, uint32_t title);

// Reads an unlock file into `out` (left empty when the file is missing or not
// TOML). Keys read their leading decimal digits; 0 and ids beyond 32 bits are skipped.
void ReadUnlocks(const std::filesystem::path& path, UnlockMap& out);
UnlockMap ReadUnlocks(const std::filesystem::path& path);
// The same, telling a missing file from one that cannot be read or parsed
// (whose unlocks must not be replaced by a merge).
ReadState ReadUnlocksChecked(const std::filesystem::path& path, UnlockMap& out);

// The unlock file's text, ids ascending.
std::string UnlocksFileText(const UnlockMap& unlocks);

}  // namespace profile_store

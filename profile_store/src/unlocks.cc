/*
 * Reads and writes a title's achievement unlocks as TOML, one table per achievement id under
 * "unlocked". Reading goes through ReadUnlocksChecked, which adds to the caller's map and reports
 * how the file read went; the ReadUnlocks forms drop that report.
 */
#include "profile_store/unlocks.h"

#include "profile_store/file_rules.h"

namespace profile_store {

std::filesystem::path UnlocksFile(const Profile& profile, uint32_t title) {
  return profile.folder / "achievements" / (TitleHex(title) + ".toml");
}

void ReadUnlocks(const std::filesystem::path& path, UnlockMap& out) { ReadUnlocksChecked(path, out); }

ReadState ReadUnlocksChecked(const std::filesystem::path& path, UnlockMap& out) {
  toml::table root;
  const ReadState state = ReadTomlFileChecked(path, root);
  // out keeps what it held when the file was not read.
  if (state != ReadState::kRead) return state;
  const toml::table* unlocked = root.get_as<toml::table>("unlocked");
  if (!unlocked) return ReadState::kRead;
  for (const auto& [key, value] : *unlocked) {
    // The id is the key's leading decimal digits; anything after is ignored.
    uint64_t id = 0;
    bool any = false, too_big = false;
    for (char c : key.str()) {
      if (c < '0' || c > '9') break;
      any = true;
      id = id * 10 + static_cast<uint64_t>(c - '0');
      // Tested after every digit, so a long key cannot overflow the 64-bit id: 4294967295 is kept,
      // 4294967296 is not.
      if (id > 0xFFFFFFFFull) {
        too_big = true;  // no id of 32 bits; skipped rather than wrapped onto another id
        break;
      }
    }
    if (!any || too_big || id == 0) continue;
    int64_t time = 0;
    // A missing or unusable filetime, or a value that is no table, still records the unlock, with
    // time 0.
    if (const toml::table* t = value.as_table()) time = IntegerValue(t->get("filetime")).value_or(0);
    out[static_cast<uint32_t>(id)] = time;
  }
  return ReadState::kRead;
}

UnlockMap ReadUnlocks(const std::filesystem::path& path) {
  UnlockMap m;
  ReadUnlocks(path, m);
  return m;
}

std::string UnlocksFileText(const UnlockMap& unlocks) {
  std::string s = "# Achievement unlock state - managed by ReXGlue runtime\n\n";
  for (const auto& [id, time] : unlocks) {
    s += "[unlocked." + std::to_string(id) + "]\n";
    s += "filetime = " + std::to_string(time) + "\n\n";
  }
  return s;
}

}  // namespace profile_store

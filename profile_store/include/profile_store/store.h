// The profile store: one folder shared by every launcher of the recompilations
// and read by the main program at start-up. It holds store.toml (which profile
// is current), profiles/<id>/profile.toml per profile and games/<title>/ per
// registered game. Other programs read what we write, so the file texts are
// fixed byte for byte.
//
// A Store record is a plain value used by one thread at a time; a background
// task works on its own copy. Nothing here logs: failures are return values.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace profile_store {

// Schema of the files this code writes; a store with a greater schema was
// saved by a newer launcher and is only read.
inline constexpr int64_t kSchema = 1;

struct GameEntry;

struct Profile {
  std::string id;      // folder name; 16 upper-case hex digits when we made it
  std::string name;    // display name
  std::string motto;   // line under the name
  std::string avatar;  // avatar kind
  int32_t color = 0;   // colour index
  int64_t created = 0;    // Unix seconds
  int64_t last_used = 0;  // Unix seconds
  std::vector<std::string> showcase;  // at most 3 entries
  std::filesystem::path folder;       // root/profiles/<id>
};

struct Store {
  std::filesystem::path root;  // empty when no root could be found: nothing is written
  bool has_file = false;       // store.toml was read, or a profile was created here
  bool read_only = false;      // store.toml has a schema above ours
  std::string current;         // id of the current profile
  std::string writer;          // writer text read from store.toml
  std::vector<Profile> profiles;  // ordered by created, oldest first

  // Pointers into `profiles`; valid until the list changes.
  Profile* Current();
  const Profile* Current() const;
  Profile* Find(std::string_view id);
  const Profile* Find(std::string_view id) const;

  // Writes store.toml with `current` and the given writer text.
  bool Save(std::string_view writer_text) const;
  // Writes the profile's profile.toml from its fields.
  bool SaveProfile(const Profile& profile) const;
  // Makes a new profile (folder, profile.toml), appends it, makes it current
  // and saves store.toml. Returns the new profile whenever it exists on disk,
  // even when store.toml could not be rewritten (then `store_saved`, when
  // given, is false); none only when no profile was made.
  Profile* CreateProfile(std::string_view name, std::string_view avatar, int32_t color,
                         std::string_view writer_text, bool* store_saved = nullptr);
  // Moves the profile's folder to the trash and drops it from the record; the
  // last profile is never deleted. Deleting is refused (false, nothing
  // changed) when the folder cannot be moved to the trash; `why`, when
  // given, receives the reason of any refusal or failure.
  bool DeleteProfile(std::string_view id, std::string_view writer_text, std::string* why = nullptr);

  // Game entries (games/<title>/).
  bool SaveGame(const GameEntry& entry) const;
  bool SaveGameIcon(uint32_t title, std::span<const uint8_t> bytes) const;
  bool CopyAchievementList(uint32_t title, const std::filesystem::path& source_folder) const;
};

// The store's root: $TAMBERLOW_RECOMPS_DIR when set and not empty (a relative
// value is made absolute against the working folder the first time it is
// seen, and the variable is set to that absolute form so child processes
// read the same store), else <roaming app data>/Tamberlow Recomps, else empty.
std::filesystem::path StoreRoot();

// Reads the whole store from disk. Never fails: what cannot be read is absent.
Store ReadStore();
// Reads the store under a given root (ReadStore uses StoreRoot()).
Store ReadStoreAt(const std::filesystem::path& root);

// The profile.toml and store.toml texts exactly as they are written.
std::string StoreFileText(std::string_view current, std::string_view writer_text);
std::string ProfileFileText(const Profile& profile);

}  // namespace profile_store

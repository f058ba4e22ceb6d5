// The profile store: one folder shared by every launcher of the recompilations
// and read by the main program at start-up. It holds store.toml (which profile
// is current), profiles/<id>/profile.toml per profile and games/<title>/ per
// registered game. Other programs read what we write, so the file texts are
// fixed byte for byte.
//
// A Store record is a plain value used by one thread at a time; a background
// task works on its own copy. Nothing here logs: failures are return values.
//
// Several launchers (and the game) share the folder. Every change is a
// read-modify-write against what is on disk now, under the store's lock
// (store.toml.lock, an flock that also serialises threads of one process):
// a change never writes back what another launcher changed since this record
// was read, never brings back a profile another launcher deleted, and never
// writes over a store that a newer launcher saved meanwhile. After each
// change the record is what the disk holds then, so pointers into
// `profiles` do not outlive a changing call.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A profile folder whose profile.toml cannot be read (or is gone while the
// folder still holds files): listed so that the player is told, kept as it
// is with everything in it, never written into or over, never made current.
struct DamagedProfile {
  std::string id;                // the folder's name
  std::filesystem::path folder;  // root/profiles/<id>
  std::string reason;            // "profile.toml is not valid TOML (line 1: ...)", "profile.toml is missing"
};

struct Store {
  std::filesystem::path root;  // empty when no root could be found: nothing is written
  bool has_file = false;       // store.toml was read, or a profile was created here
  bool read_only = false;      // store.toml has a schema above ours
  std::string current;         // id of the current profile
  std::string writer;          // writer text read from store.toml
  std::vector<Profile> profiles;  // ordered by created, oldest first
  std::vector<DamagedProfile> damaged;  // ordered by id
  // store.toml is there but cannot be read (not TOML, cut short, not text,
  // a key of the wrong type, larger than the bound): why, with its name.
  // It is never written over: the first change keeps it aside first.
  std::string store_file_problem;
  // The id store.toml names as current, as it stands (empty when it names
  // none or cannot be read).
  std::string named_current;
  // `current` only stands in for the player's choice, which cannot be read:
  // store.toml cannot be read, or names a damaged profile. Nothing is done
  // in the player's name (no migration) until a profile is chosen.
  bool current_stands_in = false;
  // Where this record's last change kept a store.toml it could not read
  // ("store.toml.unreadable-<unix seconds>"); empty when it kept none.
  std::filesystem::path store_file_set_aside;

  // Pointers into `profiles`; valid until the list changes.
  Profile* Current();
  const Profile* Current() const;
  Profile* Find(std::string_view id);
  const Profile* Find(std::string_view id) const;
  const DamagedProfile* FindDamaged(std::string_view id) const;

  // Writes store.toml with `current` and the given writer text. Refused
  // when `current` names no profile on disk now, or the store on disk was
  // saved by a newer launcher.
  bool Save(std::string_view writer_text) const;
  // Read-modify-write of one profile: reads its profile.toml as it is now,
  // lets `change` edit that copy (its id and folder stay), writes it and
  // re-reads the record. A changed name is kept as CreateProfile keeps one,
  // and an empty one is refused. False, nothing written, when the profile
  // is gone or damaged, or the write fails; `why`, when given, says which.
  bool ChangeProfile(std::string_view id, const std::function<void(Profile&)>& change,
                     std::string* why = nullptr);
  // Makes the profile current: its last_used becomes now and store.toml
  // names it. False when it is gone, the store is read-only or store.toml
  // cannot be written (`why` says which); the record is re-read either way,
  // so it shows the profile the game will use.
  bool MakeCurrent(std::string_view id, std::string_view writer_text, std::string* why = nullptr);
  // Makes a new profile (folder, profile.toml), makes it current and saves
  // store.toml. The name is decoded (a byte that starts no UTF-8 character
  // is one U+FFFD), trimmed and cut to 15 characters; an empty one is
  // refused. Returns the new profile whenever it exists on disk, even when
  // store.toml could not be rewritten (then `store_saved`, when given, is
  // false, and the record's current is what the disk names); none only when
  // no profile was made, `why` then saying why.
  Profile* CreateProfile(std::string_view name, std::string_view avatar, int32_t color,
                         std::string_view writer_text, bool* store_saved = nullptr, std::string* why = nullptr);
  // Moves the profile's folder to the trash and drops it from the record; the
  // last profile on disk is never deleted. Deleting is refused (false,
  // nothing changed) when the folder cannot be moved to the trash; `why`,
  // when given, receives the reason of any refusal or failure.
  bool DeleteProfile(std::string_view id, std::string_view writer_text, std::string* why = nullptr);

  // Replaces the record by one read from the disk; a profile created
  // through this record keeps `has_file` set.
  void TakeDisk(Store&& disk);

  // Game entries (games/<title>/).
  bool SaveGame(const GameEntry& entry) const;
  bool SaveGameIcon(uint32_t title, std::span<const uint8_t> bytes) const;
  bool CopyAchievementList(uint32_t title, const std::filesystem::path& source_folder) const;
};

// A profile's name as the store keeps it: decoded, trimmed, at most 15
// characters. Empty when nothing of it is left.
std::string ProfileName(std::string_view given);

// The store's root: $TAMBERLOW_RECOMPS_DIR when set and not empty (a relative
// value is made absolute against the working folder the first time it is
// seen, and the variable is set to that absolute form so child processes
// read the same store), else <roaming app data>/Tamberlow Recomps, else empty.
std::filesystem::path StoreRoot();

// Reads the whole store from disk. Never fails: what cannot be read is
// absent from `profiles` and named in `damaged` or `store_file_problem`.
Store ReadStore();
// Reads the store under a given root (ReadStore uses StoreRoot()).
Store ReadStoreAt(const std::filesystem::path& root);

// True when root/store.toml carries a schema above ours (read now, for the
// writes of files a newer launcher may read differently).
bool SavedByNewerLauncher(const std::filesystem::path& root);

// The profile.toml and store.toml texts exactly as they are written.
std::string StoreFileText(std::string_view current, std::string_view writer_text);
std::string ProfileFileText(const Profile& profile);

}  // namespace profile_store

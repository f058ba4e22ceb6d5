#include "profile_store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "fsv/file_write.h"
#include "os/known_folders.h"
#include "os/trash.h"
#include "profile_store/active_profile.h"
#include "profile_store/clock.h"
#include "profile_store/file_rules.h"

namespace profile_store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "TAMBERLOW_RECOMPS_DIR";

// A relative store folder in the environment is resolved once per process:
// the first answer is kept, and the variable is set to the absolute form so
// that the main program started later by the launcher, whatever its working
// folder, reads the same store. The variable already exists, so setenv only
// swaps the entry's pointer (the old string stays valid for concurrent
// readers of the environment).
fs::path RootFromEnvironment() {
  static std::mutex mutex;
  static std::string met_value;  // the value first met
  static std::string set_value;  // the absolute value we put in its place
  static fs::path resolved;
  std::lock_guard lock(mutex);
  const char* raw = std::getenv(kRootVariable);
  if (!raw || !*raw) return {};
  const std::string value = raw;
  if (!resolved.empty() && (value == met_value || value == set_value)) return resolved;
  fs::path p(value);
  std::string now_set = value;
  if (p.is_relative()) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (!ec) {
      p = abs.lexically_normal();
      if (::setenv(kRootVariable, p.c_str(), 1) == 0) now_set = p.string();
    }
  }
  met_value = value;
  set_value = now_set;
  resolved = p;
  return p;
}

void ReadProfileKeys(const toml::table& t, Profile& p) {
  p.name = StringOr(t, "name", "");
  p.motto = StringOr(t, "motto", "");
  p.avatar = StringOr(t, "avatar", "fox");
  // The colour index keeps the low 32 bits, as every reader of the store does.
  p.color = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(IntegerOr(t, "color", 0))));
  p.created = IntegerOr(t, "created", 0);
  p.last_used = IntegerOr(t, "last_used", 0);
  p.showcase.clear();
  if (const toml::array* arr = t.get_as<toml::array>("showcase")) {
    for (const toml::node& n : *arr) {
      if (p.showcase.size() == 3) break;
      if (auto s = n.as_string()) p.showcase.push_back(s->get());
    }
  }
}

}  // namespace

fs::path StoreRoot() {
  if (fs::path env = RootFromEnvironment(); !env.empty()) return env;
  const fs::path roaming = os::RoamingAppDataFolder();
  if (roaming.empty()) return {};
  return roaming / "Tamberlow Recomps";
}

Store ReadStore() { return ReadStoreAt(StoreRoot()); }

namespace {

// store.toml's keys as read: a key that is there with a type that is not
// its own makes the file unreadable (a file this code would write over
// with defaults). A newer launcher's store (a schema above ours) may use
// its keys as it likes and is read as it stands.
bool StoreKeysReadable(const toml::table& t, std::string& problem) {
  const toml::node* schema = t.get("schema");
  if (schema && !IntegerValue(schema)) {
    problem = "store.toml: schema is not a whole number";
    return false;
  }
  if (IntegerOr(t, "schema", 1) > kSchema) return true;
  for (const char* key : {"current", "writer"}) {
    if (const toml::node* n = t.get(key); n && !n->is_string()) {
      problem = std::string("store.toml: ") + key + " is not a text";
      return false;
    }
  }
  return true;
}

// Reads store.toml: kRead with its table, kMissing, or kUnreadable with why.
ReadState ReadStoreFile(const fs::path& root, toml::table& t, std::string& problem) {
  std::string reason;
  const ReadState state = ReadTomlFileChecked(root / "store.toml", t, &reason);
  if (state == ReadState::kUnreadable) problem = "store.toml " + reason;
  if (state == ReadState::kRead && !StoreKeysReadable(t, problem)) return ReadState::kUnreadable;
  return state;
}

}  // namespace

Store ReadStoreAt(const fs::path& root) {
  Store store;
  store.root = root;
  if (root.empty()) return store;
  // Writers killed mid-write leave temporaries down to games/<title>/achievements.
  fsv::RemoveStaleTemporaries(root, 3);

  toml::table t;
  if (ReadStoreFile(root, t, store.store_file_problem) == ReadState::kRead) {
    store.has_file = true;
    const int64_t schema = IntegerOr(t, "schema", 1);
    store.current = StringOr(t, "current", "");
    store.writer = StringOr(t, "writer", "");
    store.read_only = schema > kSchema;
  }
  store.named_current = store.current;

  std::error_code ec;
  fs::directory_iterator it(root / "profiles", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (!it->is_directory(sec)) continue;  // follows links: a link to a folder counts
    const std::string id = it->path().filename().string();
    toml::table pt;
    std::string reason;
    switch (ReadTomlFileChecked(it->path() / "profile.toml", pt, &reason)) {
      case ReadState::kRead: {
        Profile p;
        p.id = id;
        ReadProfileKeys(pt, p);
        p.folder = it->path();
        store.profiles.push_back(std::move(p));
        break;
      }
      case ReadState::kUnreadable:
        store.damaged.push_back({id, it->path(), "profile.toml " + reason});
        break;
      case ReadState::kMissing:
        // An empty folder is what a creation that failed leaves: nobody's.
        // One with files is somebody's saves.
        if (HasAnyFile(it->path())) store.damaged.push_back({id, it->path(), "profile.toml is missing"});
        break;
    }
  }

  std::sort(store.profiles.begin(), store.profiles.end(),
            [](const Profile& a, const Profile& b) { return a.created < b.created; });
  std::sort(store.damaged.begin(), store.damaged.end(),
            [](const DamagedProfile& a, const DamagedProfile& b) { return a.id < b.id; });
  if (!store.profiles.empty() && !store.Find(store.current)) {
    // The player's choice cannot be read: the oldest profile only stands in.
    store.current_stands_in = !store.store_file_problem.empty() || store.FindDamaged(store.current);
    store.current = store.profiles.front().id;
  }
  return store;
}

std::string ProfileName(std::string_view given) {
  return Trim(CutToCodePoints(Trim(given), 15));
}

Profile* Store::Find(std::string_view id) {
  for (Profile& p : profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}
const Profile* Store::Find(std::string_view id) const { return const_cast<Store*>(this)->Find(id); }
const DamagedProfile* Store::FindDamaged(std::string_view id) const {
  for (const DamagedProfile& d : damaged) {
    if (d.id == id) return &d;
  }
  return nullptr;
}
Profile* Store::Current() { return current.empty() ? nullptr : Find(current); }
const Profile* Store::Current() const { return const_cast<Store*>(this)->Current(); }

std::string StoreFileText(std::string_view current, std::string_view writer_text) {
  std::string s;
  s += "# The players' profiles of the recompilations' launchers (Larkspire's profile_store).\n";
  s += "schema = 1\n";
  s += "current = " + TomlString(current) + "\n";
  s += "writer = " + TomlString(writer_text) + "\n";
  return s;
}

std::string ProfileFileText(const Profile& p) {
  std::string s;
  s += "name = " + TomlString(p.name) + "\n";
  s += "motto = " + TomlString(p.motto) + "\n";
  s += "avatar = " + TomlString(p.avatar) + "\n";
  s += "color = " + std::to_string(p.color) + "\n";
  s += "created = " + std::to_string(p.created) + "\n";
  s += "last_used = " + std::to_string(p.last_used) + "\n";
  s += "showcase = [";
  for (size_t i = 0; i < p.showcase.size() && i < 3; ++i) {
    if (i) s += ", ";
    s += TomlString(p.showcase[i]);
  }
  s += "]\n";
  return s;
}

namespace {

// The store's one lock, held for every read-modify-write. Only making a
// profile makes the store's folder; every other change of a store whose
// folder is not there is refused (not locked) without making anything.
class StoreLock {
 public:
  explicit StoreLock(const fs::path& root, bool make_root = false) {
    std::error_code ec;
    if (make_root || fs::is_directory(root, ec)) lock_.emplace(root, "store.toml");
  }
  bool locked() const { return lock_ && lock_->locked(); }
  // Why it is not locked, with the system's reason.
  std::string error() const {
    if (!lock_) return "there is no profile folder";
    return "the profiles cannot be locked for the change (" + lock_->error() + ")";
  }

 private:
  std::optional<FileLock> lock_;
};

constexpr const char* kNewerLauncher = "the profiles were saved by a newer launcher";
constexpr const char* kNoFolder = "there is no profile folder";
constexpr const char* kGone = "the profile is no longer there (another launcher deleted it)";

bool Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// Why a profile of the disk cannot be changed: gone, or damaged.
std::string Missing(const Store& disk, std::string_view id) {
  if (const DamagedProfile* d = disk.FindDamaged(id))
    return "the profile in " + d->folder.string() + " cannot be read (" + d->reason + "), so it is kept as it is";
  return kGone;
}

// profile.toml into a folder that exists; the folder is never made here.
bool WriteProfileFile(const Profile& p, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(p.folder, ec)) {
    if (error) *error = kGone;
    return false;
  }
  std::string reason;
  if (WriteFileAtomically(p.folder / "profile.toml", ProfileFileText(p), &reason)) return true;
  if (error) *error = "profile.toml could not be written (" + reason + ")";
  return false;
}

// Writes store.toml under the store's lock. One that is there and cannot be
// read is never written over: a file is kept aside first (named in
// `set_aside`), anything else in its place (a folder) refuses the write.
bool WriteStoreFile(const fs::path& root, std::string_view current, std::string_view writer, std::string* error,
                    fs::path* set_aside) {
  const fs::path path = root / "store.toml";
  toml::table t;
  std::string problem;
  fs::path aside;
  if (ReadStoreFile(root, t, problem) == ReadState::kUnreadable) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
      if (error) *error = "store.toml could not be written (" + problem + "; it is kept as it is)";
      return false;
    }
    std::string why;
    if (!SetAsideUnreadable(path, aside, &why)) {
      if (error) *error = "store.toml could not be written (" + problem + ", and " + why + ")";
      return false;
    }
  }
  std::string reason;
  if (WriteFileAtomically(path, StoreFileText(current, writer), &reason)) {
    if (set_aside) *set_aside = aside;
    return true;
  }
  TakeBackSetAside(path, aside);
  if (error) *error = "store.toml could not be written (" + reason + ")";
  return false;
}

}  // namespace

void Store::TakeDisk(Store&& disk) {
  const bool made_here = has_file;
  *this = std::move(disk);
  has_file = has_file || made_here;
}

bool SavedByNewerLauncher(const fs::path& root) {
  toml::table t;
  std::string problem;
  return ReadStoreFile(root, t, problem) == ReadState::kRead && IntegerOr(t, "schema", 1) > kSchema;
}

bool Store::Save(std::string_view writer_text) const {
  if (read_only || root.empty()) return false;
  const StoreLock lock(root);
  if (!lock.locked()) return false;
  const Store disk = ReadStoreAt(root);
  if (disk.read_only || !disk.Find(current)) return false;
  return WriteStoreFile(root, current, writer_text, nullptr, nullptr);
}

namespace {

// One read-modify-write of a profile as it is on disk now, under the lock:
// `write` gets that profile and writes what it changes. The record is read
// again afterwards whatever happened, so it shows what the disk holds.
bool ChangeOnDisk(Store& record, const std::string& id,
                  const std::function<bool(const Profile& on_disk, std::string& error, fs::path& set_aside)>& write,
                  std::string* why) {
  if (record.read_only) return Refuse(why, kNewerLauncher);
  if (record.root.empty()) return Refuse(why, kNoFolder);
  const fs::path root = record.root;
  const StoreLock lock(root);
  if (!lock.locked()) return Refuse(why, lock.error());
  const Store disk = ReadStoreAt(root);
  const Profile* p = disk.Find(id);
  bool ok = false;
  std::string error;
  fs::path set_aside;
  if (disk.read_only)
    error = kNewerLauncher;
  else if (!p)
    error = Missing(disk, id);
  else
    ok = write(*p, error, set_aside);
  record.TakeDisk(ReadStoreAt(root));
  record.store_file_set_aside = set_aside;
  return ok || Refuse(why, error);
}

}  // namespace

bool Store::ChangeProfile(std::string_view id, const std::function<void(Profile&)>& change, std::string* why) {
  return ChangeOnDisk(
      *this, std::string(id),
      [&](const Profile& on_disk, std::string& error, fs::path&) {
        Profile changed = on_disk;
        change(changed);
        changed.id = on_disk.id;
        changed.folder = on_disk.folder;
        if (changed.name != on_disk.name) {
          changed.name = ProfileName(changed.name);
          if (changed.name.empty()) {
            error = "a profile's name cannot be empty";
            return false;
          }
        }
        return WriteProfileFile(changed, &error);
      },
      why);
}

bool Store::MakeCurrent(std::string_view id, std::string_view writer_text, std::string* why) {
  const fs::path store_root = root;
  return ChangeOnDisk(
      *this, std::string(id),
      [&](const Profile& on_disk, std::string& error, fs::path& set_aside) {
        Profile used = on_disk;
        used.last_used = NowUnixSeconds();
        // The time of last use only orders the profiles: not being able to
        // write it does not stop the change.
        WriteProfileFile(used, nullptr);
        return WriteStoreFile(store_root, on_disk.id, writer_text, &error, &set_aside);
      },
      why);
}

Profile* Store::CreateProfile(std::string_view name, std::string_view avatar, int32_t color,
                              std::string_view writer_text, bool* store_saved, std::string* why) {
  if (store_saved) *store_saved = false;
  auto refuse = [&](std::string text) -> Profile* {
    Refuse(why, std::move(text));
    return nullptr;
  };
  if (read_only) return refuse(kNewerLauncher);
  if (root.empty()) return refuse(kNoFolder);
  const std::string kept_name = ProfileName(name);
  if (kept_name.empty()) return refuse("a profile's name cannot be empty");
  const StoreLock lock(root, true);
  if (!lock.locked()) return refuse(lock.error());
  if (SavedByNewerLauncher(root)) {
    read_only = true;
    return refuse(kNewerLauncher);
  }

  std::random_device rd;
  const uint64_t a = rd();
  const uint64_t b = rd();
  const int64_t now = NowUnixSeconds();
  std::mt19937_64 gen((((a & 0xFFFFFFFFu) << 32) | (b & 0xFFFFFFFFu)) ^ static_cast<uint64_t>(now));

  std::string id;
  fs::path folder;
  for (;;) {
    char buf[24];
    std::snprintf(buf, sizeof(buf), "%016llX", static_cast<unsigned long long>(gen()));
    id = buf;
    folder = root / "profiles" / id;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (ec || st.type() == fs::file_type::not_found) break;  // nothing of that name
  }

  Profile p;
  p.id = id;
  p.name = kept_name;
  p.avatar = std::string(avatar);
  p.color = color;
  p.created = now;
  p.last_used = now;
  p.folder = folder;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return refuse(folder.string() + ": " + ec.message());
  // The empty folder has no profile.toml: invisible.
  if (std::string error; !WriteProfileFile(p, &error)) return refuse(error);

  // The profile exists on disk from here on; it is reported as made even when
  // store.toml cannot be rewritten, so the player never makes it twice. Until
  // a later write names it, readers fall back to the oldest profile, and so
  // does this record.
  fs::path set_aside;
  std::string error;
  const bool saved = WriteStoreFile(root, id, writer_text, &error, &set_aside);
  if (store_saved) *store_saved = saved;
  if (!saved && why) *why = error;
  TakeDisk(ReadStoreAt(root));
  store_file_set_aside = set_aside;
  has_file = true;
  return Find(id);
}

bool Store::DeleteProfile(std::string_view id_given, std::string_view writer_text, std::string* why) {
  const std::string id(id_given);  // the caller's text may live in this record
  if (read_only) return Refuse(why, kNewerLauncher);
  if (root.empty()) return Refuse(why, kNoFolder);
  const StoreLock lock(root);
  if (!lock.locked()) return Refuse(why, lock.error());
  // Decided on the disk as it is now: another launcher may have deleted a
  // profile since this record was read, and the last one always stays.
  Store disk = ReadStoreAt(root);
  auto refuse = [&](std::string text) {
    TakeDisk(std::move(disk));
    return Refuse(why, std::move(text));
  };
  if (disk.read_only) return refuse(kNewerLauncher);
  auto it = std::find_if(disk.profiles.begin(), disk.profiles.end(), [&](const Profile& p) { return p.id == id; });
  if (it == disk.profiles.end())
    return refuse(disk.FindDamaged(id) ? Missing(disk, id) : std::string("no profile has this id"));
  if (disk.profiles.size() < 2) return refuse("the last profile cannot be deleted");

  // Only ever to the trash: when that is impossible, nothing is deleted.
  std::string trash_error;
  if (!os::MoveToTrash(it->folder, &trash_error)) {
    return refuse("the profile's folder could not be moved to the trash, so nothing was deleted (" + trash_error +
                  ")");
  }

  const bool was_current = it->id == disk.current;
  disk.profiles.erase(it);
  if (was_current) {
    const Profile* best = nullptr;
    for (const Profile& p : disk.profiles) {
      if (!best || p.last_used > best->last_used) best = &p;
    }
    disk.current = best ? best->id : std::string();
  }
  fs::path set_aside;
  std::string error;
  const bool saved = WriteStoreFile(root, disk.current, writer_text, &error, &set_aside);
  TakeDisk(ReadStoreAt(root));
  store_file_set_aside = set_aside;
  if (!saved) return Refuse(why, "the profile was moved to the trash, but " + error);
  if (why) why->clear();
  return true;
}

}  // namespace profile_store

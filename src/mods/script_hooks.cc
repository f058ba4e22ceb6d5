/*
 * Runs on the game's script enter, script leave and global read. The first hook call configures
 * the mods through ConfigureOnce, which sets a few flags that later calls test cheaply. Enter and
 * leave keep a per-thread stack of running scripts, and the read hook takes its top as the reader,
 * so that overrides can depend on who reads. The debug menu works the same way: two menu scripts
 * read enable_button_cheats as 1 while for others its value is left alone.
 */
#include "mods/script_hooks.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "mods/highway_images.h"
#include "mods/hook_support.h"
#include "mods/mods.h"
#include "mods/script_globals.h"
#include "mods/symbol_table.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> debug_menu_setting(
    "fsvelvetine_debug_menu", "FSVelvetine",
    "The game's own debug menu (Hollowmere's): an item in the main menu and the pause menu that opens it, without the "
    "development shortcuts that change the save; false = as on the console",
    false);

constexpr uint32_t kEnableButtonCheats = 0x2AF92804u;
constexpr uint32_t kMainMenuScript = 0x43634516u;
constexpr uint32_t kPauseMenuScript = 0x3562432Cu;
constexpr uint32_t kSongStartScript = 0x23D93A37u;
constexpr uint32_t kStackSize = 64;
constexpr size_t kMaxLoggedReaders = 32;

// One-time configuration. The state word is read without the lock on every
// hook call; the lock and condition only serve the first calls.
enum OnceState : int { kNotStarted = 0, kRunning = 1, kDone = 2 };
std::atomic<int> once_state{kNotStarted};
std::mutex once_mutex;
std::condition_variable once_done;
std::thread::id configuring_thread;

// The one-time values, written once before once_state becomes kDone.
std::atomic<bool> script_overrides_flag{false};
std::atomic<bool> debug_menu_flag{false};
std::atomic<bool> picture_flag{false};
std::atomic<bool> hooks_needed{false};

std::mutex key_mutex;
std::set<uint32_t> logged_readers;  // under key_mutex

// The count may exceed the 64 stored entries: deeper scripts are counted but not stored, so leaves
// stay paired with enters. At depth 70 the reader is unknown; six leaves later entries[63] is the
// top again.
struct ScriptStack {
  uint32_t entries[kStackSize] = {};
  uint32_t count = 0;
};
thread_local ScriptStack stack;

uint32_t ScriptKey(uint8_t* base, uint32_t script) {
  return fsvelvetine::Load32(base, script, fsvelvetine::script::kScriptNameKey);
}

void LogOnce(uint32_t reader, bool menu_script) {
  std::lock_guard lock(key_mutex);
  // Checked under the lock: a reader is logged once, and after 32 different ones logging stops.
  if (logged_readers.size() >= kMaxLoggedReaders || logged_readers.count(reader)) return;
  logged_readers.insert(reader);
  if (menu_script) {
    MODS_LOG_INFO("[debug menu] script {:08X} offers the debug menu (enable_button_cheats read as 1)", reader);
  } else {
    MODS_LOG_INFO("[debug menu] script {:08X} reads enable_button_cheats: left at 0 (a development shortcut)", reader);
  }
}

}  // namespace

namespace fsvelvetine {

// Returns true once the configuration is complete, with other threads waiting for it; false goes
// only to the configuring thread when it re-enters, and its hook then does nothing.
bool ConfigureOnce() {
  if (once_state.load(std::memory_order_acquire) == kDone) return true;
  std::unique_lock lock(once_mutex);
  if (once_state.load(std::memory_order_relaxed) == kDone) return true;
  if (once_state.load(std::memory_order_relaxed) == kRunning) {
    // The configuring thread re-entering a hook must not wait for itself.
    if (configuring_thread == std::this_thread::get_id()) return false;
    once_done.wait(lock, [] { return once_state.load(std::memory_order_relaxed) == kDone; });
    return true;
  }
  once_state.store(kRunning, std::memory_order_relaxed);
  configuring_thread = std::this_thread::get_id();
  // Released during Configure, so that a hook re-entered on this thread can take the mutex and
  // return instead of deadlocking.
  lock.unlock();

  mods::Configure();
  const bool overrides = script::HasScriptOverrides();
  const bool debug = *debug_menu_setting;
  const bool pictures = highway::RandomEnabled();
  script_overrides_flag.store(overrides, std::memory_order_relaxed);
  debug_menu_flag.store(debug, std::memory_order_relaxed);
  picture_flag.store(pictures, std::memory_order_relaxed);
  // Path overrides are not counted: the read hook tests their flag itself, and enter and leave
  // have no need of them.
  hooks_needed.store(overrides || debug || pictures, std::memory_order_relaxed);

  lock.lock();
  configuring_thread = std::thread::id();
  // The release store publishes the relaxed flag stores above to a thread that loads kDone with
  // acquire.
  once_state.store(kDone, std::memory_order_release);
  lock.unlock();
  once_done.notify_all();
  return true;
}

bool ScriptHooksNeeded() {
  if (!ConfigureOnce()) return false;
  return hooks_needed.load(std::memory_order_relaxed);
}

void ResetScriptHooksForTesting() {
  std::lock_guard lock(once_mutex);
  once_state.store(kNotStarted);
  script_overrides_flag.store(false);
  debug_menu_flag.store(false);
  picture_flag.store(false);
  hooks_needed.store(false);
  {
    std::lock_guard keys(key_mutex);
    logged_readers.clear();
  }
  stack = ScriptStack{};
}

uint32_t ScriptStackCountForTesting() { return stack.count; }

}  // namespace fsvelvetine

void FSVelvetineScriptEnterHook(PPCRegister& script) {
  if (!fsvelvetine::ScriptHooksNeeded()) return;
  const uint32_t address = fsvelvetine::Low32(script);
  if (stack.count < kStackSize) stack.entries[stack.count] = address;
  ++stack.count;
  if (!picture_flag.load(std::memory_order_relaxed) || address == 0) return;
  uint8_t* base = fsvelvetine::GuestBase();
  if (base && ScriptKey(base, address) == kSongStartScript) fsvelvetine::highway::PickAtSongStart();
}

void FSVelvetineScriptLeaveHook() {
  if (!fsvelvetine::ScriptHooksNeeded()) return;
  // A leave may come without a counted enter, as for a script entered during configuration; the
  // count then stays at 0 instead of wrapping.
  if (stack.count != 0) --stack.count;
}

bool FSVelvetineGlobalReadHook(PPCRegister& r3) {
  namespace script = fsvelvetine::script;
  // The common case, every read of every global: configured, nothing needed.
  if (once_state.load(std::memory_order_acquire) != kDone) {
    if (!fsvelvetine::ConfigureOnce()) return false;
  }
  const bool needed = hooks_needed.load(std::memory_order_relaxed);
  if (!needed && !script::PathOverridesPending()) return false;
  uint8_t* base = fsvelvetine::GuestBase();
  const uint32_t token = fsvelvetine::Low32(r3);
  if (!base || token == 0) return false;
  const uint8_t type = fsvelvetine::Load8(base, token, script::kTokenType);
  // Types 13 and 26, with and without the top bit: 13 + 128 is 0x8D and 26 + 128 is 0x9A.
  if (type != 13 && type != 26 && type != 0x8D && type != 0x9A) return false;
  const uint32_t global = fsvelvetine::Load32(base, token, script::kTokenValue);
  if (!needed) return script::ApplyChanges(base, token, global, 0);
  // No known reader: nothing counted on this thread, deeper than the stack holds, or a null
  // script. Path changes are still applied.
  if (stack.count == 0 || stack.count > kStackSize || stack.entries[stack.count - 1] == 0) {
    return script::ApplyChanges(base, token, global, 0);
  }
  const uint32_t reader = ScriptKey(base, stack.entries[stack.count - 1]);
  // A per-script override takes precedence over the debug menu's answer.
  if (script::ApplyChanges(base, token, global, reader)) return true;
  if (global != kEnableButtonCheats || !debug_menu_flag.load(std::memory_order_relaxed)) return false;
  const bool menu_script = reader == kMainMenuScript || reader == kPauseMenuScript;
  LogOnce(reader, menu_script);
  if (!menu_script) return false;
  // The token becomes the integer 1, so the answer is in this read's token while the global itself
  // keeps its value.
  uint8_t* type_byte = fsvelvetine::GuestPtr(base, token, script::kTokenType);
  *type_byte = script::RewrittenTokenType(*type_byte, script::kInteger);
  fsvelvetine::Store32(base, token, script::kTokenValue, 1);
  return true;
}

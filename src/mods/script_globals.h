// Overrides of the game's script globals: path overrides queued while the mods
// are configured and written into the game's data at the first global read
// after their targets exist, and per-script overrides that answer one reading
// script's read of one global with a given value.
//
// Queuing and applying are under this unit's mutex; the flags are atomics, so
// a global read with nothing to do costs one atomic load. Per-script overrides
// are stored only while the mods are configured, before any read consults
// them.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsvelvetine::script {

enum class StepKind : uint8_t { kField = 0, kElement = 1, kEveryField = 2, kEveryElement = 3 };

struct PathStep {
  StepKind kind = StepKind::kField;
  uint32_t key = 0;    // field steps
  uint32_t index = 0;  // element steps
};

struct Change {
  std::string path;  // as given, for log lines
  uint32_t root_key = 0;
  std::vector<PathStep> steps;
  int mode = 0;  // 0 set, 1 multiply
  double value = 0.0;
  bool applied = false;
};

// Parses a path ("name", "name.field", "name[3]", "name[*]", "name.*.field");
// false when the text is not a path.
bool ParsePath(std::string_view text, uint32_t* root_key, std::vector<PathStep>* steps);

// Queues a path override (mode 0 set, 1 multiply); a text that is not a path
// is logged and dropped.
void Add(std::string_view path, double value, int mode);
inline void Set(std::string_view path, double value) { Add(path, value, 0); }
inline void Scale(std::string_view path, double factor) { Add(path, factor, 1); }
// Queues an override of a global named by its key alone.
void AddKey(uint32_t root_key, double value, int mode);

// Per-script overrides: `script` reading `global` gets the name key of
// `value_name` (type 13) or an integer (type 1).
void SetKeyForScript(std::string_view script, std::string_view global, std::string_view value_name);
void SetIntForScript(std::string_view script, std::string_view global, int32_t value);

namespace detail {
// True while any queued change is not applied (read on every global read).
extern std::atomic<bool> pending;
}  // namespace detail
inline bool PathOverridesPending() { return detail::pending.load(std::memory_order_acquire); }
bool HasScriptOverrides();

// Applies pending changes, then the per-script override of (reader, global);
// true when it rewrote the read token at `token`.
bool ApplyChanges(uint8_t* base, uint32_t token, uint32_t global_key, uint32_t reader_key);

// Follows the change's steps from step `d` at the cell `cell` of type `type`
// and writes the value at their end; returns the number of values written.
int Walk(uint32_t type, uint32_t cell, const Change& change, size_t d);

// Test support: a copy of the queue, and the queue, map and flags cleared.
std::vector<Change> QueuedChangesForTesting();
void ResetForTesting();

}  // namespace fsvelvetine::script

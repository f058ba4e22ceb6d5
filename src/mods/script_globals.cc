/*
 * Holds requested changes to the game's script globals and applies them when the game reads a
 * global. A path change is parsed into a root key and steps, queued under the mutex and announced
 * by the pending flag; ApplyChanges later finds the root in the symbol table, follows the steps
 * and writes an integer or float in place. A per-script override leaves the global alone and
 * rewrites the read token instead, so one script sees a different value. Changes whose root is
 * missing stay queued and are tried again at later reads.
 */
#include "mods/script_globals.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "fmt/format.h"
#include "mods/hook_support.h"
#include "mods/symbol_table.h"

namespace fsvelvetine::script {
namespace detail {
std::atomic<bool> pending{false};
}  // namespace detail
namespace {

constexpr uint32_t kMaxChainLinks = 100'000;
constexpr uint32_t kMaxReferences = 4;  // the fourth reference in a row leaves a change pending
constexpr uint32_t kMaxFields = 512;
constexpr uint32_t kMaxElements = 4096;

std::mutex mutex;
std::vector<Change> changes;          // under mutex
std::map<uint64_t, uint64_t> per_script;  // written under mutex during configuration only
using detail::pending;
std::atomic<bool> script_overrides{false};

// The star counts as a name character so that ReadName can return it; ParsePath then treats a name
// that is exactly "*" as a wildcard.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '*';
}

std::string_view ReadName(std::string_view text, size_t* pos) {
  size_t start = *pos;
  while (*pos < text.size() && NameChar(text[*pos])) ++*pos;
  return text.substr(start, *pos - start);
}

void Queue(Change change) {
  std::lock_guard lock(mutex);
  changes.push_back(std::move(change));
  // Raised while the mutex is held and after the push, so a reader that sees the flag and takes
  // the mutex finds the change in the list.
  pending.store(true, std::memory_order_release);
}

// Packs both pairs into 64 bits: script key above global key, and value above type. An integer 5
// (type 1) is stored as 0x0000000500000001. Storing the same script and global again replaces the
// earlier value.
void StoreScriptOverride(std::string_view script, std::string_view global, uint64_t value, uint32_t type) {
  uint64_t key = (static_cast<uint64_t>(Key(script)) << 32) | Key(global);
  uint64_t stored = (value << 32) | type;
  std::lock_guard lock(mutex);
  per_script[key] = stored;
  script_overrides.store(true, std::memory_order_release);
}

void WriteValue(uint32_t type, uint32_t cell, const Change& change, int* written) {
  if (type == kInteger) {
    int32_t old = static_cast<int32_t>(ReadGuestWord(cell));
    double wanted = change.mode == 0 ? change.value : static_cast<double>(old) * change.value;
    // lround rounds halves away from zero: an old 5 scaled by 1.5 is 7.5 and becomes 8.
    int32_t now = static_cast<int32_t>(std::lround(wanted));
    // A cell that cannot be written (a damaged address) is not reported as changed.
    if (!TryWriteGuestWord(cell, static_cast<uint32_t>(now))) return;
    MODS_LOG_INFO("[script globals] {}: {} -> {}", change.path, old, now);
    ++*written;
  } else if (type == kFloat) {
    float old = std::bit_cast<float>(ReadGuestWord(cell));
    double wanted = change.mode == 0 ? change.value : static_cast<double>(old) * change.value;
    float now = static_cast<float>(wanted);
    if (!TryWriteGuestWord(cell, std::bit_cast<uint32_t>(now))) return;
    MODS_LOG_INFO("[script globals] {}: {} -> {}", change.path, old, now);
    ++*written;
  } else {
    MODS_LOG_ERROR("[script globals] {}: a type {}, left as it is", change.path, type);
  }
}

int WalkFrom(uint32_t type, uint32_t cell, const Change& change, size_t d);

int VisitElement(uint32_t object, uint32_t count, uint32_t i, const Change& change, size_t d) {
  uint32_t element_type = ReadGuestByte(object + kArrayType);
  // An array of one element keeps its value in the data word itself; a longer one keeps a pointer
  // there to 4-byte cells, so element 3 lies 12 bytes past it.
  uint32_t cell = count == 1 ? object + kArrayData : ReadGuestWord(object + kArrayData) + 4u * i;
  return WalkFrom(element_type, cell, change, d + 1);
}

// The cell is the address of the word holding the value, not the value. With steps left, that word
// is read as a pointer to the structure, vector or array, and the walk recurses one step deeper;
// with none left, WriteValue writes there. The result counts the cells written, summed over
// wildcard branches.
int WalkFrom(uint32_t type, uint32_t cell, const Change& change, size_t d) {
  if (d == change.steps.size()) {
    int written = 0;
    WriteValue(type, cell, change, &written);
    return written;
  }
  const PathStep& step = change.steps[d];
  const uint32_t object = ReadGuestWord(cell);
  int written = 0;
  switch (step.kind) {
    case StepKind::kField:
    case StepKind::kEveryField: {
      if (type != kStructure) {
        MODS_LOG_ERROR("[script globals] {}: a field of a type {}", change.path, type);
        return 0;
      }
      bool walked = false;
      uint32_t field = ReadGuestWord(object + kStructFirstField);
      if (field >= 0x10000u && GuestRangeReadable(field, 16)) {
        for (uint32_t n = 0; field != 0 && n < kMaxFields; ++n) {
          uint32_t field_type = ReadGuestByte(field + kFieldType) & 0x7Fu;
          if (step.kind == StepKind::kEveryField) {
            // The wildcard goes into nested structures and passes over fields of other types
            // without an error.
            if (field_type == kStructure) {
              walked = true;
              written += WalkFrom(kStructure, field + kFieldValue, change, d + 1);
            }
          } else if (ReadGuestWord(field + kFieldKey) == step.key) {
            walked = true;
            written += WalkFrom(field_type, field + kFieldValue, change, d + 1);
            break;
          }
          field = ReadGuestWord(field + kFieldNext);
        }
      }
      if (!walked) MODS_LOG_ERROR("[script globals] {}: field not found", change.path);
      return written;
    }
    case StepKind::kElement: {
      if (type == kVector2 || type == kVector3) {
        uint32_t components = type == kVector2 ? 2 : 3;
        // The components follow a 4-byte word at the start of the vector, so index 2 is at offset
        // 12.
        if (step.index < components) return WalkFrom(kFloat, object + 4 + 4 * step.index, change, d + 1);
        MODS_LOG_ERROR("[script globals] {}: no component {} of a vector", change.path, step.index);
        return 0;
      }
      uint32_t count = type == kArray ? ReadGuestWord(object + kArrayCount) : 0;
      if (step.index >= count) {
        MODS_LOG_ERROR("[script globals] {}: no element {} (a type {} of {})", change.path, step.index, type, count);
        return 0;
      }
      return VisitElement(object, count, step.index, change, d);
    }
    case StepKind::kEveryElement: {
      uint32_t count = type == kArray ? ReadGuestWord(object + kArrayCount) : 0;
      // Just the visits are capped; the true count still goes to VisitElement, which needs it to
      // tell the one-element layout.
      uint32_t visit = std::min(count, kMaxElements);
      for (uint32_t i = 0; i < visit; ++i) written += VisitElement(object, count, i, change, d);
      return written;
    }
  }
  return written;
}

// Finds the change's global; 0 while it is not there (the change stays pending).
uint32_t FindTarget(uint32_t key) {
  // Each round looks up one key: its masked bits pick the bucket and the chain is followed to a
  // match. If the entry names another global, that name becomes the key of the next round.
  for (uint32_t references = 0; references < kMaxReferences; ++references) {
    if (!GuestRangeReadable(kSymbolTablePointer, 4)) return 0;
    uint32_t table = ReadGuestWord(kSymbolTablePointer);
    if (table == 0) return 0;
    uint32_t entry = ReadGuestWord(table + 4u * (key & kBucketMask));
    if (entry == 0) return 0;
    uint32_t links = 0;
    while (ReadGuestWord(entry + kEntryKey) != key) {
      entry = ReadGuestWord(entry + kEntryNext);
      if (entry == 0 || ++links >= kMaxChainLinks) return 0;
    }
    if (ReadGuestByte(entry + kEntryType) != kNameReference) return entry;
    key = ReadGuestWord(entry + kEntryValue);
  }
  return 0;
}

void ApplyPendingLocked() {
  bool any_left = false;
  for (Change& change : changes) {
    if (change.applied) continue;
    uint32_t entry = FindTarget(change.root_key);
    if (entry == 0) {
      any_left = true;
      continue;
    }
    // Marked before the walk, so a change whose root exists is tried once even if the walk writes
    // nothing. This matters for scaling: 100 x 1.25 applied twice would give 156.25 instead of
    // 125.
    change.applied = true;
    uint32_t type = ReadGuestByte(entry + kEntryType);
    if (WalkFrom(type, entry + kEntryValue, change, 0) == 0) {
      MODS_LOG_ERROR("[script globals] {}: nothing changed", change.path);
    }
  }
  pending.store(any_left, std::memory_order_release);
}

}  // namespace

// "a.*.b[3]" becomes the key of a and the steps every field, field b, element 3. A bare star
// cannot be the root, since the lookup needs one key. On false the outputs may be partly filled,
// so the caller must drop them, as Add does.
bool ParsePath(std::string_view text, uint32_t* root_key, std::vector<PathStep>* steps) {
  size_t pos = 0;
  std::string_view name = ReadName(text, &pos);
  if (name.empty() || name == "*") return false;
  *root_key = Key(name);
  steps->clear();
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '[') {
      size_t close = text.find(']', pos);
      if (close == std::string_view::npos || close == pos + 1) return false;
      PathStep step;
      if (text[pos + 1] == '*') {
        step.kind = StepKind::kEveryElement;
      } else {
        step.kind = StepKind::kElement;
        // strtoul reads from the character after "[" and stops at a non-digit.
        std::string digits(text.substr(pos + 1, close - pos - 1));
        step.index = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
      }
      steps->push_back(step);
      pos = close + 1;
    } else if (c == '.') {
      ++pos;
      std::string_view field = ReadName(text, &pos);
      if (field.empty()) return false;
      PathStep step;
      if (field == "*") {
        step.kind = StepKind::kEveryField;
      } else {
        step.kind = StepKind::kField;
        step.key = Key(field);
      }
      steps->push_back(step);
    } else {
      return false;
    }
  }
  return true;
}

void Add(std::string_view path, double value, int mode) {
  Change change;
  if (!ParsePath(path, &change.root_key, &change.steps)) {
    MODS_LOG_ERROR("[script globals] '{}': not a path", path);
    return;
  }
  change.path = std::string(path);
  change.mode = mode;
  change.value = value;
  Queue(std::move(change));
}

void AddKey(uint32_t root_key, double value, int mode) {
  Change change;
  change.path = fmt::format("global {:08X}", root_key);
  change.root_key = root_key;
  change.mode = mode;
  change.value = value;
  Queue(std::move(change));
}

void SetKeyForScript(std::string_view script, std::string_view global, std::string_view value_name) {
  StoreScriptOverride(script, global, Key(value_name), kNameKey);
}

void SetIntForScript(std::string_view script, std::string_view global, int32_t value) {
  StoreScriptOverride(script, global, static_cast<uint32_t>(value), kInteger);
}

bool HasScriptOverrides() { return script_overrides.load(std::memory_order_acquire); }

int Walk(uint32_t type, uint32_t cell, const Change& change, size_t d) { return WalkFrom(type, cell, change, d); }

// Path changes come first, behind a second look at the flag under the mutex because another thread
// may have applied them meanwhile. They alter the global's data and not the token, so they do not
// make the result true. A reader key of 0 means the script is unknown and skips the per-script
// part.
bool ApplyChanges(uint8_t* base, uint32_t token, uint32_t global_key, uint32_t reader_key) {
  if (pending.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex);
    if (pending.load(std::memory_order_relaxed)) ApplyPendingLocked();
  }
  if (reader_key == 0 || !script_overrides.load(std::memory_order_acquire)) return false;
  // Read without the mutex: this relies on the map no longer changing once configuration is over,
  // so an override must not be stored later.
  auto it = per_script.find((static_cast<uint64_t>(reader_key) << 32) | global_key);
  if (it == per_script.end()) return false;
  uint8_t* type_byte = GuestPtr(base, token, kTokenType);
  *type_byte = RewrittenTokenType(*type_byte, static_cast<uint32_t>(it->second & 0xFFFFFFFFu));
  Store32(base, token, kTokenValue, static_cast<uint32_t>(it->second >> 32));
  return true;
}

std::vector<Change> QueuedChangesForTesting() {
  std::lock_guard lock(mutex);
  return changes;
}

void ResetForTesting() {
  std::lock_guard lock(mutex);
  changes.clear();
  per_script.clear();
  pending.store(false);
  script_overrides.store(false);
}

}  // namespace fsvelvetine::script

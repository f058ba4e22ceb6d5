/*
 * Keeps the program's named settings in one registry and turns their values to and from text.
 * Values from configuration files, the command line and SetFlagByName all go through SetLocked,
 * which checks, stores and announces them. A configuration value whose name is not registered
 * waits in pending until RegisterFlag takes it up. One mutex guards the registry and stays held
 * while a setting's own functions run, so these must not call back into functions here that lock
 * it. Query reads a value as text through GetFlagByName and converts it.
 */
#include "rex/cvar.h"

#include <toml++/toml.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "fsv/file_write.h"

namespace rex::cvar {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<FlagEntry> entries;  // registration order
  // Values from configuration files for names not registered (yet).
  std::map<std::string, std::string, std::less<>> pending;

  FlagEntry* Find(std::string_view name) {
    for (auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
};

std::atomic<uint64_t> change_count{0};

// Never destroyed: settings unregister from static destructors in any order.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Requires the registry's lock. An unknown name and a refused value both return false, and `found`
// tells them apart. Validation comes before the parse, so a value it refuses changes nothing.
bool SetLocked(Registry& r, std::string_view name, std::string_view text, bool* found) {
  FlagEntry* e = r.Find(name);
  if (found) *found = e != nullptr;
  if (!e || !e->parse) return false;
  if (e->validate && !e->validate(text)) return false;
  if (!e->parse(text)) return false;
  change_count.fetch_add(1, std::memory_order_release);
  if (e->changed) e->changed(text);
  return true;
}

std::string TomlValueText(const toml::node& node) {
  if (auto v = node.as_boolean()) return v->get() ? "true" : "false";
  if (auto v = node.as_integer()) return std::to_string(v->get());
  if (auto v = node.as_floating_point()) return FormatDoubleText(v->get());
  if (auto v = node.as_string()) return v->get();
  if (auto v = node.as_array()) {
    std::ostringstream out;
    out << toml::toml_formatter(*v);
    return out.str();
  }
  return {};
}

// Section names are dropped: width = 5 under [video] sets the setting "width", the same as at the
// top level. Requires the registry's lock.
void ApplyTable(Registry& r, const toml::table& table, std::vector<std::string>* refused) {
  for (const auto& [key, node] : table) {
    if (const toml::table* sub = node.as_table()) {
      ApplyTable(r, *sub, refused);
      continue;
    }
    std::string name(key.str());
    std::string text = TomlValueText(node);
    bool found = false;
    // Only values of registered settings count as refused; a value with an unknown name goes to
    // pending, where a later one of the same name replaces it.
    if (!SetLocked(r, name, text, &found) && found && refused) {
      std::string value = text;
      if (node.is_string()) {  // quoted, as the file has it
        value = "\"";
        for (char c : text) {
          if (c == '"' || c == '\\') value += '\\';
          value += c;
        }
        value += '"';
      }
      refused->push_back(name + " = " + value);
    }
    if (!found) r.pending[name] = text;
  }
}

}  // namespace

std::optional<std::string> RegisterFlag(FlagEntry entry) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  if (entry.name.empty() || !entry.parse || !entry.format || r.Find(entry.name)) return std::nullopt;
  std::string name = entry.name;
  r.entries.push_back(std::move(entry));
  change_count.fetch_add(1, std::memory_order_release);
  if (auto it = r.pending.find(name); it != r.pending.end()) {
    // A waiting value that is refused is dropped all the same, and the setting keeps the value it
    // registered with.
    SetLocked(r, name, it->second, nullptr);
    r.pending.erase(it);
  }
  return name;
}

uint64_t ChangeCount() { return change_count.load(std::memory_order_acquire); }

void UnregisterFlag(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    if (it->name == name) {
      r.entries.erase(it);
      return;
    }
  }
}

FlagRegistrar::FlagRegistrar(FlagEntry entry) {
  if (auto name = RegisterFlag(std::move(entry))) name_ = *name;
}

bool SetFlagByName(std::string_view name, std::string_view text) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  return SetLocked(r, name, text, nullptr);
}

std::optional<std::string> GetFlagByName(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  FlagEntry* e = r.Find(name);
  if (!e) return std::nullopt;
  return e->format();
}

bool HasFlag(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  return r.Find(name) != nullptr;
}

// Copies only the descriptive fields, without the setting's functions, which must run under the
// registry's lock.
std::optional<FlagEntry> DescribeFlag(std::string_view name) {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  FlagEntry* e = r.Find(name);
  if (!e) return std::nullopt;
  FlagEntry copy;
  copy.name = e->name;
  copy.type = e->type;
  copy.category = e->category;
  copy.description = e->description;
  copy.lifecycle = e->lifecycle;
  copy.min_value = e->min_value;
  copy.max_value = e->max_value;
  copy.choices = e->choices;
  copy.default_value = e->default_value;
  copy.hidden = e->hidden;
  copy.flags = e->flags;
  return copy;
}

std::vector<std::string> ListFlags() {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (auto& e : r.entries) names.push_back(e.name);
  return names;
}

template <>
std::optional<bool> Query<bool>(std::string_view name) {
  auto text = GetFlagByName(name);
  if (!text) return std::nullopt;
  return ParseBoolText(*text);
}
template <>
std::optional<int32_t> Query<int32_t>(std::string_view name) {
  auto text = GetFlagByName(name);
  if (!text) return std::nullopt;
  return ParseInt32Text(*text);
}
template <>
std::optional<uint32_t> Query<uint32_t>(std::string_view name) {
  auto text = GetFlagByName(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 also takes prefixed numbers: "0x10" is 16 and "010" is 8. Parsing in 64 bits lets a
  // value such as 4294967296 be seen as too large instead of being cut to 0.
  unsigned long long v = std::strtoull(text->c_str(), &end, 0);
  if (end == text->c_str() || errno != 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}
template <>
std::optional<int64_t> Query<int64_t>(std::string_view name) {
  auto text = GetFlagByName(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text->c_str(), &end, 10);
  if (end == text->c_str() || errno != 0) return std::nullopt;
  return static_cast<int64_t>(v);
}
template <>
std::optional<double> Query<double>(std::string_view name) {
  auto text = GetFlagByName(name);
  if (!text) return std::nullopt;
  return ParseDoubleText(*text);
}
template <>
std::optional<std::string> Query<std::string>(std::string_view name) {
  return GetFlagByName(name);
}

bool LoadConfigText(std::string_view text, std::string* error, std::vector<std::string>* refused) {
  toml::table table;
  try {
    // The whole text is parsed before any setting is touched, so a syntax error leaves them all as
    // they were. Refused values do not make the load fail; they are listed in `refused`.
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    if (error) {
      std::ostringstream out;
      out << e.description() << " at line " << e.source().begin.line;
      *error = out.str();
    }
    return false;
  }
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  ApplyTable(r, table, refused);
  return true;
}

bool LoadConfig(const std::filesystem::path& path, std::string* error, std::vector<std::string>* refused) {
  std::string text, reason;
  if (!fsv::ReadFileWhole(path, text, fsv::kSettingsFileLimit, &reason)) {
    if (error) *error = path.string() + ": " + reason;
    return false;
  }
  return LoadConfigText(text, error, refused);
}

// "--name=value" splits at the first '=', so a value may hold more of them, and "--name" alone
// means "true". Anything else, a bare "--" included, is positional. Unknown names are returned,
// not kept in pending, so a setting registered later needs another pass over the arguments.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  for (const std::string& arg : args) {
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      result.positional.push_back(arg);
      continue;
    }
    std::string_view body(arg);
    body.remove_prefix(2);
    std::string_view name = body, value = "true";
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    bool found = false;
    if (!SetLocked(r, name, value, &found)) (found ? result.refused : result.unknown).push_back(arg);
  }
  return result;
}

bool ParseBoolText(std::string_view text) { return text == "1" || text == "yes" || text == "true"; }

// Reads a leading decimal number and ignores what follows it: "12ab" gives 12. A '+' or a space in
// front is refused.
std::optional<int32_t> ParseInt32Text(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    // The limit is one above the largest int32 because -2147483648 needs that magnitude; without a
    // minus sign the check after the loop refuses it. Stopping here also keeps the product from
    // overflowing on long input.
    if (magnitude > 2147483648ull) return std::nullopt;
  }
  if (!negative && magnitude > 2147483647ull) return std::nullopt;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

std::optional<double> ParseDoubleText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod needs a terminating zero, which a string_view does not promise. Unlike the integer
  // parser, this one wants the whole text used, so "1.5x" is refused.
  std::string copy(text);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

std::string FormatBoolText(bool value) { return value ? "true" : "false"; }

std::string FormatDoubleText(double value) {
  // %f writes large values out in full: the largest double takes 309 digits before the point and 6
  // after it, well within the buffer.
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%f", value);
  return buf;
}

void ResetPendingForTesting() {
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.pending.clear();
}

}  // namespace rex::cvar

// The configuration-variable registry: named, typed settings that the command
// line ("--name=value"), the configuration files and code set by name. Each
// setting keeps its own storage and hands the registry a parse and a format
// callback; the registry only routes text to them.
//
// Thread safety: the registry is under one mutex; callbacks run under it, so
// they must not call back into the registry.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rex::cvar {

// Type codes of the registry.
enum FlagType : int32_t {
  kBool = 0,
  kInt32 = 1,
  kUint32 = 2,
  kInt64 = 3,
  kUint64 = 4,
  kDouble = 5,
  kString = 6,
};

struct FlagEntry {
  std::string name;
  int32_t type = kBool;
  std::string category;
  std::string description;
  std::function<bool(std::string_view)> parse;   // text -> value; false: refused, value kept
  std::function<std::string()> format;           // value -> text
  std::function<void(std::string_view)> changed;  // called after an accepted set; may be empty
  int32_t lifecycle = 1;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::vector<std::string> choices;
  std::function<bool(std::string_view)> validate;  // may be empty
  std::string default_value;
  bool hidden = false;
  int32_t flags = 0;
};

// Registers a setting. Returns its name when the registry took it, or nothing
// when a setting of that name exists already or the entry has no callbacks.
std::optional<std::string> RegisterFlag(FlagEntry entry);
// After this the setting's callbacks are never called again.
void UnregisterFlag(std::string_view name);
// Grows whenever the registry accepts a value for a setting or a setting
// registers, so that code holding a value it read through the registry knows
// when to read it again (one atomic load). Any thread.
uint64_t ChangeCount();

// Holds the name under which its entry was registered (empty when refused).
class FlagRegistrar {
 public:
  explicit FlagRegistrar(FlagEntry entry);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Sets a setting from text as the command line would. False when there is no
// such setting or its parse callback refused the text.
bool SetFlagByName(std::string_view name, std::string_view text);
// The setting's current value as text.
std::optional<std::string> GetFlagByName(std::string_view name);
bool HasFlag(std::string_view name);
// The entry's description, type, category, default and choices (callbacks left empty).
std::optional<FlagEntry> DescribeFlag(std::string_view name);
// Names of every registered setting, in registration order.
std::vector<std::string> ListFlags();

// Current value of a registered setting, read through its format callback.
template <typename T>
std::optional<T> Query(std::string_view name);
template <> std::optional<bool> Query<bool>(std::string_view name);
template <> std::optional<int32_t> Query<int32_t>(std::string_view name);
template <> std::optional<uint32_t> Query<uint32_t>(std::string_view name);
template <> std::optional<int64_t> Query<int64_t>(std::string_view name);
template <> std::optional<double> Query<double>(std::string_view name);
template <> std::optional<std::string> Query<std::string>(std::string_view name);

// Applies every "key = value" of a TOML file (in any table) to the settings of
// that name. Keys without a setting are kept aside and applied if a setting of
// that name registers later. False when the file cannot be read or parsed;
// `error` then says why. `refused` (optional) gets "key = value" of each
// setting whose value the setting does not accept (it keeps its value).
bool LoadConfig(const std::filesystem::path& path, std::string* error = nullptr,
                std::vector<std::string>* refused = nullptr);
// The same for TOML text already in memory.
bool LoadConfigText(std::string_view text, std::string* error = nullptr, std::vector<std::string>* refused = nullptr);

// Parses "--name=value" (and "--name", meaning "true") arguments into the
// registry. Returns the arguments that are not settings, in order; unknown
// "--" names are returned too so the caller can log them.
struct CommandLine {
  std::vector<std::string> positional;
  std::vector<std::string> unknown;  // "--name=value" with no such setting
  std::vector<std::string> refused;  // a setting refused the value
};
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text forms every setting of the program shares.
bool ParseBoolText(std::string_view text);  // "1", "yes", "true" -> true; else false
std::optional<int32_t> ParseInt32Text(std::string_view text);
std::optional<double> ParseDoubleText(std::string_view text);
std::string FormatBoolText(bool value);
std::string FormatDoubleText(double value);  // "%f"

// Test support: forgets every pending config value (registrations stay).
void ResetPendingForTesting();

}  // namespace rex::cvar

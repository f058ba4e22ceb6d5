/*
 * Parses strict decimal text and ties an atomic integer to the flag registry: construction
 * registers callbacks that read and write the value, and destruction takes the flag out again by
 * the name the registry returned.
 */
#include "draw/int_setting.h"

#include "rex/cvar.h"

namespace native_x_renderer {

std::optional<int32_t> ParseWholeInt32(std::string_view text) {
  const size_t digits_from = !text.empty() && text[0] == '-' ? 1 : 0;
  // Refuses empty text (0 == 0) and a lone "-" (1 == 1), which hold no digit.
  if (text.size() == digits_from) return std::nullopt;
  for (size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // The shared parser takes the same digits and refuses what passes 32 bits.
  return rex::cvar::ParseInt32Text(text);
}

IntSetting::IntSetting(const char* name, const char* category, const char* description, int32_t default_value)
    : value_(default_value) {
  rex::cvar::FlagEntry e;
  e.name = name;
  e.type = rex::cvar::kInt32;
  e.category = category;
  e.description = description;
  e.default_value = std::to_string(default_value);
  // The callbacks hold this, so the object must stay at its address while registered.
  e.parse = [this](std::string_view text) {
    const std::optional<int32_t> v = ParseWholeInt32(text);
    if (!v) return false;
    set(*v);
    return true;
  };
  e.format = [this] { return std::to_string(get()); };
  e.changed = [](std::string_view) {};
  name_ = rex::cvar::RegisterFlag(std::move(e)).value_or("");
}

IntSetting::~IntSetting() {
  if (!name_.empty()) rex::cvar::UnregisterFlag(name_);
}

}  // namespace native_x_renderer

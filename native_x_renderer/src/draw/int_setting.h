// A 32-bit integer setting of the draw path and the guest memory mirror, with
// its storage: an atomic, so that the renderer thread reads it while the
// registry writes it. Its text form is strict: an optional "-" and decimal
// digits, nothing before or after them, within the signed 32-bit range; any
// other text is refused and the value kept. Registered at construction (static
// initialisation) and unregistered at destruction (exit).
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace native_x_renderer {

// The strict form above; nothing for text it refuses.
std::optional<int32_t> ParseWholeInt32(std::string_view text);

class IntSetting {
 public:
  IntSetting(const char* name, const char* category, const char* description, int32_t default_value);
  ~IntSetting();
  IntSetting(const IntSetting&) = delete;
  IntSetting& operator=(const IntSetting&) = delete;

  int32_t get() const { return value_.load(std::memory_order_relaxed); }
  int32_t operator*() const { return get(); }
  void set(int32_t value) { value_.store(value, std::memory_order_relaxed); }
  // The registered name; empty when the registry refused the setting.
  const std::string& name() const { return name_; }

 private:
  std::atomic<int32_t> value_;
  std::string name_;
};

}  // namespace native_x_renderer

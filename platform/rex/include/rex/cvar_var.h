// A self-registering setting with its own storage, for code that declares a
// setting next to where it is used:
//
//   static rex::cvar::Var<bool> fix_claps("fsvelvetine_fix_claps", "FSVelvetine",
//                                         "Keeps the crowd's claps in time.", true);
//   if (*fix_claps) ...
//
// Scalars are atomics; text is under a mutex and read as a copy. Registration
// happens in the constructor (at static initialisation) and unregistration in
// the destructor. The text forms are the registry's shared ones.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

#include "rex/cvar.h"

namespace rex::cvar {

template <typename T>
class Var {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32_t> ||
                    std::is_same_v<T, double> || std::is_same_v<T, std::string>,
                "Var supports bool, int32_t, double and std::string");

 public:
  Var(std::string name, std::string category, std::string description, T default_value,
      std::vector<std::string> choices = {})
      : value_(default_value) {
    FlagEntry e;
    e.name = std::move(name);
    e.category = std::move(category);
    e.description = std::move(description);
    e.choices = std::move(choices);
    if constexpr (std::is_same_v<T, bool>) {
      e.type = kBool;
      e.default_value = FormatBoolText(default_value);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      e.type = kInt32;
      e.default_value = std::to_string(default_value);
    } else if constexpr (std::is_same_v<T, double>) {
      e.type = kDouble;
      e.default_value = FormatDoubleText(default_value);
    } else {
      e.type = kString;
      e.default_value = default_value;
    }
    e.parse = [this](std::string_view text) { return Parse(text); };
    e.format = [this] { return Format(); };
    e.changed = [](std::string_view) {};
    registered_ = RegisterFlag(std::move(e)).value_or("");
  }
  ~Var() {
    if (!registered_.empty()) UnregisterFlag(registered_);
  }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  T get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      std::lock_guard lock(mutex_);
      return value_;
    } else {
      return value_.load(std::memory_order_relaxed);
    }
  }
  T operator*() const { return get(); }
  void set(T v) {
    if constexpr (std::is_same_v<T, std::string>) {
      std::lock_guard lock(mutex_);
      value_ = std::move(v);
    } else {
      value_.store(v, std::memory_order_relaxed);
    }
  }
  const std::string& name() const { return registered_; }

 private:
  bool Parse(std::string_view text) {
    if constexpr (std::is_same_v<T, bool>) {
      set(ParseBoolText(text));
      return true;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      auto v = ParseInt32Text(text);
      if (!v) return false;
      set(*v);
      return true;
    } else if constexpr (std::is_same_v<T, double>) {
      auto v = ParseDoubleText(text);
      if (!v) return false;
      set(*v);
      return true;
    } else {
      set(std::string(text));
      return true;
    }
  }
  std::string Format() const {
    if constexpr (std::is_same_v<T, bool>) return FormatBoolText(get());
    else if constexpr (std::is_same_v<T, int32_t>) return std::to_string(get());
    else if constexpr (std::is_same_v<T, double>) return FormatDoubleText(get());
    else return get();
  }

  std::conditional_t<std::is_same_v<T, std::string>, std::string, std::atomic<T>> value_;
  mutable std::mutex mutex_;
  std::string registered_;
};

}  // namespace rex::cvar

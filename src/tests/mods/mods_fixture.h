// Guest memory of our own for the mods' hooks: a 4 GiB guest space installed
// as the running title's, big-endian helpers, a builder for the game's global
// symbol table, structures and arrays, a scripted clock and setting overrides
// that restore themselves.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fsv/crc32.h"
#include "fsv/endian.h"
#include "mods/hook_support.h"
#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/kernel_state.h"

namespace mods_test {

inline uint32_t Key(const std::string& name) { return fsv::NameKey(name); }

class ScopedSetting {
 public:
  ScopedSetting(std::string name, const std::string& value) : name_(std::move(name)) {
    old_ = rex::cvar::GetFlagByName(name_);
    EXPECT_TRUE(old_.has_value()) << name_;
    EXPECT_TRUE(rex::cvar::SetFlagByName(name_, value)) << name_ << "=" << value;
  }
  ~ScopedSetting() {
    if (old_) rex::cvar::SetFlagByName(name_, *old_);
  }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A clock that only moves when told to.
struct ScriptedClock {
  int64_t now = 10'000'000'000;  // far from 0, as a steady clock is
  std::vector<int64_t> sleeps_us;
  int pauses = 0;
  void Install() {
    fsvelvetine::Services s;
    s.now_ns = [this] { return now; };
    s.precise_sleep_us = [this](int64_t us) {
      sleeps_us.push_back(us);
      now += us * 1000;
    };
    s.cpu_pause = [this] { ++pauses; };
    fsvelvetine::SetServicesForTesting(s);
  }
};

class Guest {
 public:
  Guest() : memory_(std::make_unique<rex::memory::Memory>()), state_(memory_.get()) {
    rex::system::SetKernelState(&state_);
  }
  ~Guest() { rex::system::SetKernelState(nullptr); }

  uint8_t* base() const { return memory_->virtual_membase(); }
  rex::memory::Memory& memory() { return *memory_; }

  // Guest addresses for fixtures, from a region of our own.
  uint32_t Alloc(uint32_t size) {
    uint32_t a = next_;
    next_ += (size + 15) & ~15u;
    return a;
  }

  void W32(uint32_t a, uint32_t v) { fsv::StoreBE32(base() + a, v); }
  void WF(uint32_t a, float v) { W32(a, std::bit_cast<uint32_t>(v)); }
  void W8(uint32_t a, uint8_t v) { base()[a] = v; }
  uint32_t R32(uint32_t a) const { return fsv::LoadBE32(base() + a); }
  float RF(uint32_t a) const { return std::bit_cast<float>(R32(a)); }
  uint8_t R8(uint32_t a) const { return base()[a]; }

  // The symbol table: created on first use, its pointer at 0x82B94030.
  uint32_t Table() {
    if (table_ == 0) {
      table_ = Alloc(4 * 32768);
      W32(0x82B94030u, table_);
    }
    return table_;
  }
  // Adds a global entry at the head of its bucket; returns the entry's address.
  uint32_t AddGlobalKey(uint32_t key, uint8_t type, uint32_t value) {
    uint32_t table = Table();
    uint32_t entry = Alloc(20);
    W8(entry + 2, type);
    W32(entry + 4, key);
    W32(entry + 12, value);
    uint32_t head = table + 4 * (key & 0x7FFF);
    W32(entry + 16, R32(head));
    W32(head, entry);
    return entry;
  }
  uint32_t AddGlobal(const std::string& name, uint8_t type, uint32_t value) {
    return AddGlobalKey(Key(name), type, value);
  }
  uint32_t AddFloat(const std::string& name, float v) { return AddGlobal(name, 2, std::bit_cast<uint32_t>(v)); }
  uint32_t AddInt(const std::string& name, int32_t v) { return AddGlobal(name, 1, static_cast<uint32_t>(v)); }

  struct Field {
    uint32_t key;
    uint8_t type;
    uint32_t value;
  };
  // A structure object with its fields in order; returns its address.
  uint32_t Struct(const std::vector<Field>& fields) {
    uint32_t object = Alloc(8);
    uint32_t previous = 0;
    for (const Field& f : fields) {
      uint32_t field = Alloc(16);
      W8(field + 1, f.type);
      W32(field + 4, f.key);
      W32(field + 8, f.value);
      W32(field + 12, 0);
      if (previous) W32(previous + 12, field);
      else W32(object + 4, field);
      previous = field;
    }
    return object;
  }
  // An array object of `type` elements.
  uint32_t Array(uint8_t type, const std::vector<uint32_t>& values) {
    uint32_t object = Alloc(12);
    W8(object + 2, type);
    W32(object + 4, static_cast<uint32_t>(values.size()));
    if (values.size() == 1) {
      W32(object + 8, values[0]);
    } else {
      uint32_t block = Alloc(4 * static_cast<uint32_t>(values.size()) + 4);
      for (size_t i = 0; i < values.size(); ++i) W32(block + 4 * static_cast<uint32_t>(i), values[i]);
      W32(object + 8, block);
    }
    return object;
  }
  // A running script object whose name key is `key`.
  uint32_t Script(uint32_t key) {
    uint32_t object = Alloc(256);
    W32(object + 216, key);
    return object;
  }

 private:
  std::unique_ptr<rex::memory::Memory> memory_;
  rex::system::KernelState state_;
  uint32_t next_ = 0x40000000u;
  uint32_t table_ = 0;
};

inline uint32_t FloatBits(float v) { return std::bit_cast<uint32_t>(v); }

inline size_t CountLines(const std::string& needle) {
  size_t n = 0;
  for (const auto& line : rex::log::CapturedLines()) n += line.find(needle) != std::string::npos;
  return n;
}

inline PPCRegister Reg(uint64_t v) {
  PPCRegister r;
  r.u64 = v;
  return r;
}
inline PPCRegister FReg(double v) {
  PPCRegister r;
  r.f64 = v;
  return r;
}

}  // namespace mods_test

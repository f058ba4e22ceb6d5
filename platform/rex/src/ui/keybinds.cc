/*
 * Maps key names to actions. Each bind's key is a setting of the same name, read again at every
 * key press, so a changed setting takes effect at once. Registration, removal and lookup share one
 * locked list.
 */
#include "rex/ui/keybinds.h"

#include <memory>
#include <mutex>
#include <vector>

#include "rex/cvar_var.h"
#include "fsv/utf.h"

namespace rex::ui {
namespace {

struct Bind {
  std::string name;
  std::unique_ptr<cvar::Var<std::string>> key;  // the key's name, a setting of the bind's name
  std::function<void()> action;
  bool repeat = false;
};

struct Binds {
  std::mutex mutex;
  std::vector<std::shared_ptr<Bind>> list;
};

// Allocated once and not freed, so binds can still be used while other static objects are being
// destroyed at exit.
Binds& GetBinds() {
  static Binds* binds = new Binds();
  return *binds;
}

}  // namespace

bool RegisterBind(std::string_view name, std::string_view default_key, std::string_view description,
                  std::function<void()> action, bool repeat) {
  Binds& b = GetBinds();
  std::lock_guard lock(b.mutex);
  for (auto& e : b.list)
    if (e->name == name) return false;
  auto bind = std::make_shared<Bind>();
  bind->name = std::string(name);
  bind->key = std::make_unique<cvar::Var<std::string>>(bind->name, "Keybinds", std::string(description),
                                                       std::string(default_key));
  bind->action = std::move(action);
  bind->repeat = repeat;
  b.list.push_back(std::move(bind));
  return true;
}

void UnregisterBind(std::string_view name) {
  Binds& b = GetBinds();
  std::lock_guard lock(b.mutex);
  for (auto it = b.list.begin(); it != b.list.end(); ++it) {
    if ((*it)->name == name) {
      b.list.erase(it);
      return;
    }
  }
}

int DispatchKeyDown(std::string_view key_name, bool is_repeat) {
  // Shared pointers keep a bind alive until its action has returned, even if that action
  // unregisters it.
  std::vector<std::shared_ptr<Bind>> hits;
  {
    Binds& b = GetBinds();
    std::lock_guard lock(b.mutex);
    for (auto& e : b.list) {
      if (is_repeat && !e->repeat) continue;
      if (fsv::EqualsIgnoreAsciiCase(e->key->get(), key_name)) hits.push_back(e);
    }
  }
  // Actions run outside the lock: they may register or remove binds.
  for (auto& e : hits)
    if (e->action) e->action();
  // Counts the binds that matched, including those with an empty action; 0 means no bind took the
  // key.
  return static_cast<int>(hits.size());
}

}  // namespace rex::ui

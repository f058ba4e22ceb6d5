#include "quit_prompt.h"

#include <atomic>

#include "mods/guest_memory.h"
#include "players.h"
#include "rex/logging.h"
#include "rex/ui/quit_prompt.h"

namespace fsvelvetine {
namespace {

constexpr uint32_t kMaxLinks = 4095;
constexpr uint32_t kStateUnknown = 0xFFFFFFFFu;

std::atomic<uint32_t> g_state{kStateUnknown};

// Every word of the walk is a guarded read: the registry's pointers come from
// guest data and may lead anywhere, and addresses at or above 0xE0000000 are
// translated as the game sees them.
uint32_t Word(uint32_t address) { return ReadGuestWord(address); }

// 1: found (element in *out), 0: not in this table, -1: the key is there
// without an element.
int LookUpTable(uint32_t table, uint32_t key, uint32_t* out) {
  if (table == 0) return 0;
  uint32_t bits = Word(table);
  uint32_t entries = Word(table + 4);
  if (bits >= 25 || entries == 0) return 0;
  uint32_t entry = entries + (key & ((1u << bits) - 1u)) * 12u;
  if (entry == 0) return 0;
  for (uint32_t links = 0;; ++links) {
    if (Word(entry) == key) {
      uint32_t element = Word(entry + 4);
      if (element == 0) return -1;
      *out = element;
      return 1;
    }
    uint32_t next = Word(entry + 8);
    if (next == 0 || links >= kMaxLinks) return 0;
    entry = next;
  }
}

}  // namespace

uint32_t FindScreenElement(uint32_t key) {
  uint32_t registry = Word(kScreenRegistryPointer);
  if (registry == 0) return 0;
  uint32_t element = 0;
  if (LookUpTable(Word(registry + 8), key, &element) == 1) return element;
  if (LookUpTable(Word(registry + 12), key, &element) == 1) return element;
  return 0;
}

uint32_t QuitPromptState() { return g_state.load(std::memory_order_relaxed); }
void ResetQuitPromptStateForTesting() { g_state.store(kStateUnknown, std::memory_order_relaxed); }

void EvaluateQuitPrompt() {
  bool title = FindScreenElement(kTitleScreenKey) != 0;
  bool menu = FindScreenElement(kMainMenuKey) != 0;
  bool popup = FindScreenElement(kPopupKey) != 0 || FindScreenElement(kPopupKey2) != 0;
  uint32_t state = (title ? 1u : 0u) | (menu ? 2u : 0u) | (popup ? 4u : 0u);
  if (state != g_state.load(std::memory_order_relaxed)) {
    CORE_LOG_DEBUG("[quit_prompt] title {} main menu {} popup {}", title, menu, popup);
    g_state.store(state, std::memory_order_relaxed);
  }
  SetTitleScreen(title && !popup);
  if ((title || menu) && !popup) rex::ui::OfferQuitPrompt();
}

}  // namespace fsvelvetine

void FSVelvetineQuitPromptHook() {
  if (!fsvelvetine::GuestMemory()) return;
  fsvelvetine::EvaluateQuitPrompt();
}

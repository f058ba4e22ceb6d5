#include "quit_prompt.h"

#include <atomic>

#include "fsv/endian.h"
#include "players.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/quit_prompt.h"

namespace fsvelvetine {
namespace {

constexpr uint32_t kMaxLinks = 4095;
constexpr uint32_t kStateUnknown = 0xFFFFFFFFu;

std::atomic<uint32_t> g_state{kStateUnknown};

uint32_t Word(const uint8_t* base, uint32_t address) { return fsv::LoadBE32(base + address); }

// 1: found (element in *out), 0: not in this table, -1: the key is there
// without an element.
int LookUpTable(const uint8_t* base, uint32_t table, uint32_t key, uint32_t* out) {
  if (table == 0) return 0;
  uint32_t bits = Word(base, table);
  uint32_t entries = Word(base, table + 4);
  if (bits >= 25 || entries == 0) return 0;
  uint32_t entry = entries + (key & ((1u << bits) - 1u)) * 12u;
  if (entry == 0) return 0;
  for (uint32_t links = 0;; ++links) {
    if (Word(base, entry) == key) {
      uint32_t element = Word(base, entry + 4);
      if (element == 0) return -1;
      *out = element;
      return 1;
    }
    uint32_t next = Word(base, entry + 8);
    if (next == 0 || links >= kMaxLinks) return 0;
    entry = next;
  }
}

}  // namespace

uint32_t FindScreenElement(const uint8_t* base, uint32_t key) {
  uint32_t registry = Word(base, kScreenRegistryPointer);
  if (registry == 0) return 0;
  uint32_t element = 0;
  if (LookUpTable(base, Word(base, registry + 8), key, &element) == 1) return element;
  if (LookUpTable(base, Word(base, registry + 12), key, &element) == 1) return element;
  return 0;
}

uint32_t QuitPromptState() { return g_state.load(std::memory_order_relaxed); }
void ResetQuitPromptStateForTesting() { g_state.store(kStateUnknown, std::memory_order_relaxed); }

void EvaluateQuitPrompt(const uint8_t* base) {
  bool title = FindScreenElement(base, kTitleScreenKey) != 0;
  bool menu = FindScreenElement(base, kMainMenuKey) != 0;
  bool popup = FindScreenElement(base, kPopupKey) != 0 || FindScreenElement(base, kPopupKey2) != 0;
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
  rex::system::KernelState* ks = rex::system::kernel_state();
  if (!ks || !ks->memory() || !ks->memory()->virtual_membase()) return;
  fsvelvetine::EvaluateQuitPrompt(ks->memory()->virtual_membase());
}

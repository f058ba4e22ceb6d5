/*
 * Counts how often the quit prompt was offered and remembers when it last was, in two independent
 * atomics that can be read without a lock.
 */
#include "rex/ui/quit_prompt.h"

#include <atomic>
#include <chrono>

namespace rex::ui {
namespace {
std::atomic<uint64_t> g_offers{0};
std::atomic<int64_t> g_last_offer_ns{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void OfferQuitPrompt() {
  g_last_offer_ns.store(NowNs(), std::memory_order_relaxed);
  g_offers.fetch_add(1, std::memory_order_relaxed);
}

uint64_t QuitPromptOfferCount() { return g_offers.load(std::memory_order_relaxed); }

bool QuitPromptOfferedRecently(int64_t window_ms) {
  int64_t last = g_last_offer_ns.load(std::memory_order_relaxed);
  // Zero stands for no offer yet. A window of 500 ms compares against 500000000 ns, and an offer
  // exactly that old no longer counts.
  return last != 0 && NowNs() - last < window_ms * 1000000;
}

}  // namespace rex::ui

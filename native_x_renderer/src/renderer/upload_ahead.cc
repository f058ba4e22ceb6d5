/*
 * Walks the commands queued behind the running one, replays their register writes into a scratch
 * register file, and passes the ranges the draw path collects from it on in a single call. The
 * batch is a span of queue indexes with one flag per command, which UploadedAhead looks up and
 * FinishUploadAheadAt closes. The state is shared and has no lock, so the calls belong on one
 * thread.
 */
#include "renderer/upload_ahead.h"

#include <memory>
#include <vector>

#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/kept_at_exit.h"
#include "rex/graphics/registers.h"
#include "state/state_tracker.h"

namespace native_x_renderer::renderer {
namespace {

struct AheadState {
  uint64_t batch_start = 0;
  uint64_t batch_end = 0;
  bool open = false;
  std::vector<AheadRange> ranges;
  std::vector<uint8_t> flags;
  int32_t limit = 0;
  std::unique_ptr<rex::graphics::RegisterFile> scratch;
};
KeptAtExit<AheadState> g_ahead_kept;  // kept while a renderer thread left running may use it
AheadState& g_ahead = *g_ahead_kept;

}  // namespace

void SetUploadLimit(int32_t limit) { g_ahead.limit = limit; }

void UploadAhead() {
  Globals& g = G();
  AheadState& a = g_ahead;
  CommandQueue& q = Queue();
  if (a.limit <= 0 || !q.threaded() || !g.draw_path || !g.register_file) return;
  const uint64_t running = q.running_index();
  // While commands of the open batch remain, no new walk starts. With batch_end 105, a call at 103
  // returns here and one at 104, the batch's last command, walks again.
  if (a.open && running + 1 < a.batch_end) return;
  if (!q.Peek(1)) return;
  if (!a.scratch) a.scratch = std::make_unique<rex::graphics::RegisterFile>();
  rex::graphics::RegisterFile& scratch = *a.scratch;
  const rex::graphics::RegisterFile& regs = *g.register_file;
  // The fetch constants and the index registers the draws read; the rest of
  // the scratch file keeps what earlier batches left.
  for (uint32_t i = 0; i < 192; ++i) scratch[0x4800 + i] = regs[0x4800 + i];
  scratch[rex::graphics::reg::VGT_DMA_BASE] = regs[rex::graphics::reg::VGT_DMA_BASE];
  scratch[rex::graphics::reg::VGT_DRAW_INITIATOR] = regs[rex::graphics::reg::VGT_DRAW_INITIATOR];
  a.ranges.clear();
  a.flags.clear();
  a.batch_start = running + 1;
  uint32_t draws = 0;
  uint64_t peeked = 0;
  // The limit counts draws, not commands, and a draw counts even when its ranges could not be
  // collected.
  while (draws < static_cast<uint32_t>(a.limit)) {
    const Command* c = q.Peek(peeked + 1);
    // A frame's end stops the walk: what follows belongs to the next frame.
    if (!c || c->type == kCommandPresent || c->type == kCommandFrameEnd) break;
    ++peeked;
    // Every command's writes are applied, and before its own draw is collected, because that draw
    // reads them.
    if (!c->register_writes.empty()) {
      ApplyRegisterWrites(c->register_writes.data(), c->register_writes.size(), scratch.values);
    }
    bool collected = false;
    if (c->type == kCommandDraw && c->vertex_program) {
      collected = g.draw_path->CollectUploadRanges(*c->vertex_program, scratch, a.ranges);
      ++draws;
    }
    // One flag per command, draw or not, keeps the flags' index equal to the distance from
    // batch_start.
    a.flags.push_back(collected ? 1 : 0);
  }
  // One past the last command walked; with nothing walked it equals batch_start and the batch is
  // empty.
  a.batch_end = running + peeked + 1;
  a.open = true;
  PassScope pass(g.pass_timer, g.device ? g.device->context.RawPtr() : nullptr, kPassUploads);
  g.draw_path->UploadAhead(a.ranges, draws);
}

bool UploadedAhead(uint64_t running) {
  const AheadState& a = g_ahead;
  if (!a.open || running < a.batch_start || running >= a.batch_end) return false;
  const uint64_t offset = running - a.batch_start;
  return offset < a.flags.size() && a.flags[offset] != 0;
}

void FinishUploadAheadAt(uint64_t running) {
  AheadState& a = g_ahead;
  if (!a.open || running < a.batch_end) return;
  a.open = false;
  if (G().draw_path) G().draw_path->FinishUploadAhead();
}

void ResetUploadAheadForTesting() {
  g_ahead.batch_start = g_ahead.batch_end = 0;
  g_ahead.open = false;
  g_ahead.ranges.clear();
  g_ahead.flags.clear();
  g_ahead.limit = 0;
}

}  // namespace native_x_renderer::renderer

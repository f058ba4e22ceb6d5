// Uploads ahead: when a draw needs guest memory uploaded, the vertex and
// index ranges of the draws queued behind it are collected from the command
// queue and uploaded in one go, so that the copies end the render pass once
// instead of once per draw.
//
// Threads: the thread that executes commands.
#pragma once
#include <cstdint>

namespace native_x_renderer::renderer {

// The draw path's callback.
void UploadAhead();
// Whether the command at `running` is a draw of the open batch whose ranges
// were collected.
bool UploadedAhead(uint64_t running);
// Ends the batch once the queue has run past it.
void FinishUploadAheadAt(uint64_t running);
// The executor's copy of native_x_renderer_upload_ahead, taken at every frame end.
void SetUploadLimit(int32_t limit);
void ResetUploadAheadForTesting();

}  // namespace native_x_renderer::renderer

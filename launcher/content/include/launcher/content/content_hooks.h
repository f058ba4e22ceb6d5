// The few services of the launcher's core that the game-content code calls:
// its log and its texture helpers. The application object sets them once at
// start-up; until then log lines go nowhere and no texture is made. The
// functions are read atomically, so any thread may call through them.
#pragma once
#include <cstdint>
#include <string>

namespace launcher {

// Writes one line to the launcher's log (the core adds time and thread).
using ContentLogFn = void (*)(const std::string& line);
void SetContentLog(ContentLogFn fn);
void ContentLog(const std::string& line);

// A texture of the launcher's graphics device, opaque here.
using TextureHandle = void*;
// Makes an immutable RGBA texture (rows of width x 4 bytes); null on failure.
using MakeTextureFn = TextureHandle (*)(const uint8_t* rgba, int width, int height);
using ReleaseTextureFn = void (*)(TextureHandle texture);
void SetTextureFunctions(MakeTextureFn make, ReleaseTextureFn release);
TextureHandle ContentMakeTexture(const uint8_t* rgba, int width, int height);
void ContentReleaseTexture(TextureHandle texture);

}  // namespace launcher

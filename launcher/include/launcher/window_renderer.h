// The launcher window's renderer: one OpenGL 3 context on the SDL window (the
// "device"), its default framebuffer with vertical sync (the "swap chain"),
// clearing, presenting with slow-present recovery, and RGBA textures for
// pictures and icons. Results are reported in the Direct3D/DXGI codes the
// rest of the launcher knows, mapped from GL and SDL errors in one place.
// UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct SDL_Window;

namespace launcher {

// Result codes (HRESULT values).
inline constexpr uint32_t kS_OK = 0;
inline constexpr uint32_t kE_FAIL = 0x80004005u;
inline constexpr uint32_t kE_OUTOFMEMORY = 0x8007000Eu;
inline constexpr uint32_t kE_INVALIDARG = 0x80070057u;
inline constexpr uint32_t kDXGI_ERROR_DEVICE_REMOVED = 0x887A0005u;
inline constexpr uint32_t kDXGI_ERROR_DEVICE_RESET = 0x887A0007u;

// The GL context's reset status and the GL error flag as one result code.
uint32_t ResultFromGl(uint32_t reset_status, uint32_t gl_error);

bool CreateD3D11(SDL_Window* window);
void* D3D11Device();  // the SDL GL context
void DestroyD3D11();
void ResizeSwapChain(int width, int height);
void RecreateSwapChain(const std::string& reason);
void ClearFrame(uint32_t colour);  // 0xAABBGGRR
void PresentFrame();
// A texture id usable as ImTextureID; null on failure.
void* MakeTexture(const uint8_t* rgba, int width, int height);
void ReleaseTexture(void* texture);
// Textures made since start-up: a new texture can reuse a released one's id
// with other pixels, so a frame's picture is known by its draw data and this.
uint64_t TexturesMade();

// Frames presented since start-up (tests read it).
uint64_t PresentedFrames();

// Seams for tests: the millisecond clock the present is timed with, and the
// present itself (returning its result code). Null restores the real ones.
void SetPresentHooksForTests(std::function<double()> clock_ms, std::function<uint32_t()> present);

}  // namespace launcher

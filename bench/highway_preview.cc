// bench-links: launcher_core
// The highway preview's drawing per frame, into a Dear ImGui draw list as
// the panel (420 x 560) and the gallery's narrow box draw it: the default
// look, and the longest highway at the steepest perspective with keep speed
// (the most notes and beat lines). Only DrawHighwayPreview is timed; the
// frame around it is not. The curve is made once per look, not per frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <array>
#include <chrono>

#include "launcher/highway/highway_preview.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Context {
  Context() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    for (size_t i = 0; i < textures.size(); ++i) {
      launcher::PreviewTexture& t = textures[i];
      t.view = reinterpret_cast<launcher::TextureHandle>(0x100 + i);
      t.width = 128;
      t.height = 64;
      t.u0 = 0.1f, t.v0 = 0.2f, t.u1 = 0.9f, t.v1 = 0.8f;
    }
    picture.view = reinterpret_cast<launcher::TextureHandle>(0x900);
    picture.width = 512;
    picture.height = 1024;
  }
  ~Context() { ImGui::DestroyContext(); }
  std::array<launcher::PreviewTexture, launcher::kPreviewTextureCount> textures{};
  launcher::PreviewTexture picture;
};

void Preview(benchmark::State& state, launcher::PreviewParameters p, ImVec2 size) {
  static Context context;
  double t = 0;
  size_t vertices = 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    const auto t0 = Clock::now();
    launcher::DrawHighwayPreview(ImVec2(100, 100), ImVec2(100 + size.x, 100 + size.y), &context.textures,
                                 &context.picture, p, t);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    vertices = static_cast<size_t>(dl->VtxBuffer.Size - before);
    ImGui::End();
    ImGui::EndFrame();
    t += 1.0 / 60.0;
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_PreviewDefault(benchmark::State& state) { Preview(state, launcher::PreviewParameters{}, ImVec2(420, 560)); }
BENCHMARK(BM_PreviewDefault)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PreviewLongSteepKeepSpeed(benchmark::State& state) {
  launcher::PreviewParameters p;
  p.length = 1.7;
  p.perspective = 0.25;
  p.scale = 1.2;
  p.keep_speed = true;
  Preview(state, p, ImVec2(420, 560));
}
BENCHMARK(BM_PreviewLongSteepKeepSpeed)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PreviewGalleryBox(benchmark::State& state) { Preview(state, launcher::PreviewParameters{}, ImVec2(150, 380)); }
BENCHMARK(BM_PreviewGalleryBox)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

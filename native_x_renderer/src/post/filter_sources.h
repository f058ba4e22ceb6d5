// The published filter sources that the scaling and antialiasing stages
// compile at start-up (the sharpening and upscaling headers, the image-scaling
// header with its coefficient tables, the morphological antialiasing header
// with its area and search tables). They are not part of this program: they
// are read from the folder the setting native_x_renderer_filter_sources names,
// relative to the executable's folder, and a stage whose files are missing
// falls back as its own failure says (bilinear scaling, no antialiasing).
//
// Threads: any; nothing is shared but the setting.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_x_renderer {

// File names in the folder.
inline constexpr const char* kFfxAFile = "ffx_a.h";
inline constexpr const char* kFfxFsr1File = "ffx_fsr1.h";
inline constexpr const char* kFfxCasFile = "ffx_cas.h";
inline constexpr const char* kNisScalerFile = "NIS_Scaler.h";
inline constexpr const char* kNisConfigFile = "NIS_Config.h";  // coef_scale and coef_usm
inline constexpr const char* kSmaaFile = "SMAA.hlsl";
inline constexpr const char* kSmaaAreaFile = "AreaTex.h";      // areaTexBytes
inline constexpr const char* kSmaaSearchFile = "SearchTex.h";  // searchTexBytes

// The folder the setting names, made absolute against the executable's folder.
std::filesystem::path FilterSourcesFolder();

// The whole text of one file of the folder. Nothing (after an error line that
// names the file and the reason) when it is missing, unreadable or larger
// than a source file can sensibly be (16 MiB).
std::optional<std::string> ReadFilterSource(std::string_view file_name);

// The `count` numbers of the C array named `name` in a header's text (the
// initialiser after the first "name ... = {", nested braces flattened,
// comments skipped, decimal, hexadecimal and floating-point literals with
// their suffixes). False with the reason when the array is absent, holds
// another count, or holds something that is not a number.
bool ParseNumberArray(std::string_view text, std::string_view name, size_t count, std::vector<double>& out,
                      std::string& error);

// A table file read and parsed: the numbers of the array, or nothing after an
// error line naming the file, the array and the reason.
std::optional<std::vector<double>> ReadFilterTable(std::string_view file_name, std::string_view name, size_t count);

}  // namespace native_x_renderer

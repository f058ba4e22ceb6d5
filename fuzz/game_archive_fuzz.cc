// The game's archives as the highway preview reads them: the file inflated,
// both dictionaries found, and every preview texture decoded from them.
#include <cstdint>
#include <span>
#include <vector>

#include "launcher/content/game_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> archive = launcher::InflateGameFile({data, size});
  // An input that is not compressed is also tried as an archive as it is.
  if (archive.empty()) archive.assign(data, data + size);
  for (const uint8_t* key : {launcher::kFirstDictionaryKey, launcher::kSecondDictionaryKey}) {
    const std::span<const uint8_t> dictionary = launcher::FindArchiveFile(archive, key);
    for (uint32_t texture : launcher::kPreviewTextureKeys) {
      const launcher::DecodedTexture t = launcher::DecodeDictionaryTexture(dictionary.data(), dictionary.size(), texture);
      if (!t.pixels.empty() && t.pixels.size() != static_cast<size_t>(t.width) * t.height * 4) __builtin_trap();
    }
  }
  return 0;
}

// Runs the independent Python tiler (tools/fixtures/tiler) on a table of
// texture descriptions and loads what it wrote: the guest memory image, every
// block as the GPU sees it, what the load shaders must produce, and where
// each texture lies.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fsv_test/temp_folder.h"
#include "rex/graphics/xenos.h"

namespace tiler {

struct Case {
  const char* name;
  uint32_t format;
  const char* dimension;  // "1d", "2d", "3d", "cube"
  uint32_t width, height, depth;
  bool tiled;
  uint32_t endian;
  bool packed;
  uint32_t levels;
  bool decode;  // block-compressed formats decoded on the host
};

struct Fixture {
  std::vector<uint8_t> guest, reference, expected;
  nlohmann::json manifest;
};

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline nlohmann::json Describe(const Case& c) {
  return {{"name", c.name},     {"format", c.format}, {"dimension", c.dimension}, {"width", c.width},
          {"height", c.height}, {"depth", c.depth},   {"tiled", c.tiled},         {"endian", c.endian},
          {"packed", c.packed}, {"levels", c.levels}, {"decode", c.decode}};
}

// Fails the calling test (with the command) when the tiler does not run.
inline Fixture Run(const std::vector<Case>& cases, uint32_t seed, const std::string& tag) {
  const fsvtest::TempFolder folder("tiler-" + tag);
  const std::filesystem::path& dir = folder.path();
  nlohmann::json spec = {{"seed", seed}, {"textures", nlohmann::json::array()}};
  for (const Case& c : cases) spec["textures"].push_back(Describe(c));
  std::ofstream(dir / "cases.json") << spec.dump();
  const std::string command = std::string(FSV_TEST_PYTHON) + " " + FSV_SOURCE_DIR + "/tools/fixtures/tiler/tiler.py '" +
                              (dir / "cases.json").string() + "' '" + dir.string() + "'";
  Fixture f;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  f.guest = ReadAll(dir / "guest.bin");
  f.reference = ReadAll(dir / "reference.bin");
  f.expected = ReadAll(dir / "expected.bin");
  std::ifstream manifest(dir / "manifest.json");
  if (manifest) f.manifest = nlohmann::json::parse(manifest);
  return f;
}

// A block's bytes as the GPU sees them: the 32-bit words around it from the
// guest image, swapped by the endianness.
inline std::vector<uint8_t> ReadBlock(const std::vector<uint8_t>& guest, uint64_t address, uint32_t bytes,
                                      rex::graphics::xenos::Endian endian) {
  std::vector<uint8_t> out(bytes);
  const uint64_t first = address & ~uint64_t{3};
  const uint64_t end = (address + bytes + 3) & ~uint64_t{3};
  if (end > guest.size()) return {};
  std::vector<uint8_t> words(end - first);
  for (uint64_t w = first; w < end; w += 4) {
    uint32_t v;
    std::memcpy(&v, &guest[w], 4);
    v = rex::graphics::xenos::SwapUnit(v, endian);
    std::memcpy(&words[w - first], &v, 4);
  }
  std::memcpy(out.data(), &words[address - first], bytes);
  return out;
}

}  // namespace tiler

// Reading the player's Xbox 360 disc image without mounting it: the game
// partition, the XDVDFS directory tree, single files, the title identifier of
// default.xex, and the check that tells whether an image is the right game in
// the right version. Every function opens its own handle and keeps no state,
// so any thread may call them, also several at once on the same image.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// The game's title identifier, as default.xex carries it.
inline constexpr uint32_t kGameTitleId = 0x5D3A0C72u;
// The CRC-32 of the default.xex this build was recompiled from.
uint32_t GameXexCrc32();

// One file of the image.
struct DiscFile {
  std::string path;     // UTF-8, folders separated by "/", no leading slash
  uint64_t offset = 0;  // byte offset of the data in the image file
  uint64_t size = 0;
};

// An opened image's listing, in the order the walk met its entries.
struct DiscImage {
  uint64_t partition_offset = 0;
  std::vector<std::string> directories;  // a directory before its contents
  std::vector<DiscFile> files;
  uint64_t total = 0;  // sum of the sizes of all files
};

enum class IsoVerdict : uint32_t {
  Ok = 0,            // right game, supported version
  Unreadable = 1,    // cannot be opened, damaged tree, default.xex unreadable
  NotXboxImage = 2,  // no game partition with a volume descriptor
  NoDefaultXex = 3,  // no file at all, or no default.xex at the top level
  OtherGame = 4,     // another (or no readable) title identifier
  OtherVersion = 5,  // the game, but another CRC-32
};

struct IsoCheck {
  IsoVerdict verdict = IsoVerdict::Unreadable;
  std::filesystem::path image_path;
  uint64_t image_size = 0;  // all bits set when it cannot be read
  DiscImage disc;
  uint32_t title_id = 0;
  uint32_t crc = 0;
};

// Partition offsets tried, in this order.
inline constexpr uint64_t kDiscPartitionOffsets[] = {0, 0xFD90000, 0x2080000, 0x18300000};

// Limits of the walk. A real disc's directories are a few kilobytes each; the
// budgets keep a crafted image from making the launcher read or hold
// unbounded amounts of data.
inline constexpr uint32_t kDiscMaxDepth = 32;
inline constexpr uint64_t kDiscMaxDirectorySize = 0x4000000;  // 64 MiB each
inline constexpr size_t kDiscMaxEntries = 100001;            // directories and files
inline constexpr uint64_t kDiscMaxDirectoryBytes = 0x10000000;  // 256 MiB over the walk
inline constexpr uint64_t kDiscMaxEntryVisits = 4000000;     // tree nodes over the walk
inline constexpr uint64_t kDiscMaxFileRead = 0x10000000;      // ReadDiscFile: 256 MiB

// Lists the image into `disc` (emptied first; keeps what was listed also on
// failure). Returns 0 listed, 1 the file cannot be opened, 2 no partition
// carries the volume descriptor, 3 the walk failed (also when cancelled) or
// listed no file. `cancel`, when given, is polled between directories.
int OpenDiscImage(const std::filesystem::path& image, DiscImage& disc,
                  const std::atomic<bool>* cancel = nullptr);

// Reads one file of the image whole. False when the image cannot be read,
// the file is larger than 256 MiB or lies outside the image.
bool ReadDiscFile(const std::filesystem::path& image, const DiscFile& file,
                  std::vector<uint8_t>& out);

// The title identifier in an executable's header, or 0.
uint32_t XexTitleId(const uint8_t* bytes, size_t size);
inline uint32_t XexTitleId(const std::vector<uint8_t>& bytes) {
  return XexTitleId(bytes.data(), bytes.size());
}

// The image check: the body of the install page's background task.
IsoCheck CheckDiscImage(const std::filesystem::path& image,
                        const std::atomic<bool>* cancel = nullptr);
// The same against a given expected CRC-32 of default.xex.
IsoCheck CheckDiscImage(const std::filesystem::path& image, uint32_t expected_crc,
                        const std::atomic<bool>* cancel);

// True when `path` (UTF-8, "/"-separated) names "default.xex" at the top
// level, ASCII letters compared without regard to case.
bool IsTopLevelDefaultXex(const std::string& path);

}  // namespace launcher

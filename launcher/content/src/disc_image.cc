/*
 * Lists the files of an Xbox disc image and judges whether it holds the expected game.
 * OpenDiscImageImpl looks for the volume descriptor at each known partition offset, then
 * ReadDiscDirectory walks the tree from the root and fills the DiscImage. CheckDiscImage adds the
 * title id and checksum of default.xex and turns the outcome into a verdict. Numbers from the
 * image are checked against its size before they are used to read.
 */
#include "launcher/content/disc_image.h"

#include <cstring>
#include <unordered_set>

#include "fsv/crc32.h"
#include "fsv/endian.h"
#include "fsv/utf.h"
#include "posix_file.h"

#ifndef FSV_GAME_XEX_CRC32
#define FSV_GAME_XEX_CRC32 0x00000000
#endif

namespace launcher {

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kDescriptorOffset = 0x10000;
constexpr char kMediaMagic[] = "MICROSOFT*XBOX*MEDIA";  // 20 characters
constexpr uint8_t kAttrDirectory = 0x10;

// Shared by the whole recursion, so the counters limit the entire tree and not one folder.
// `failed` is never cleared once set; every level stops on it.
struct WalkState {
  const detail::PosixFile* file = nullptr;
  uint64_t image_size = 0;
  DiscImage* disc = nullptr;
  uint64_t partition = 0;
  bool failed = false;
  uint64_t entries = 0;         // listed or about to be listed
  uint64_t directory_bytes = 0;  // read so far
  uint64_t visits = 0;           // tree nodes looked at
  const std::atomic<bool>* cancel = nullptr;
};

bool Cancelled(const WalkState& s) {
  // Relaxed order is enough, as the flag announces no other data.
  return s.cancel && s.cancel->load(std::memory_order_relaxed);
}

// One entry found in a directory, kept until the directory's buffer is gone.
struct PendingEntry {
  bool directory = false;
  std::string path;
  uint32_t sector = 0;
  uint32_t size = 0;
};

// Names become parts of file paths on extraction, so separators, reserved characters and a final
// blank or period are refused. The control-character test must come before strchr, which would
// also match a zero byte at its terminator.
bool BadName(const std::string& raw) {
  if (raw.empty() || raw == "." || raw == "..") return true;
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return true;
    if (std::strchr("<>:\"/\\|?*", c) != nullptr) return true;
  }
  char last = raw.back();
  return last == ' ' || last == '.';
}

// Latin-1 to UTF-8: each byte is the code point of the same number.
std::string NameToUtf8(const std::string& raw) {
  std::string out;
  // A Latin-1 byte takes at most two bytes in UTF-8.
  out.reserve(raw.size() * 2);
  for (char ch : raw) fsv::AppendUtf8(out, static_cast<unsigned char>(ch));
  return out;
}

void ReadDiscDirectory(WalkState& s, uint32_t sector, uint32_t size, const std::string& prefix,
                       uint32_t depth) {
  if (size == 0) return;
  // Cancelling is reported as a failure, so a half-walked tree is never taken for a complete one.
  if (depth > kDiscMaxDepth || size > kDiscMaxDirectorySize || Cancelled(s)) {
    s.failed = true;
    return;
  }
  // 64-bit sums: a sector number near 2^32 must not wrap past the check.
  const uint64_t start = static_cast<uint64_t>(sector) * kSector + s.partition;
  // Must come before the buffer is allocated, since `size` is whatever the image claims.
  if (start + size > s.image_size || s.directory_bytes + size > kDiscMaxDirectoryBytes) {
    s.failed = true;
    return;
  }
  s.directory_bytes += size;

  std::vector<PendingEntry> pending;
  {
    std::vector<uint8_t> buffer(size);
    if (s.file->ReadAt(start, buffer.data(), size) != static_cast<int64_t>(size)) {
      s.failed = true;
      return;
    }
    // Holds byte offsets of tree nodes within this directory; an explicit stack keeps a lopsided
    // tree from deepening the recursion.
    std::vector<uint32_t> stack{0};
    std::unordered_set<uint32_t> visited;
    // Names in this folder, compared as the file system does (ignoring ASCII
    // case): a second entry of one name would replace the first on
    // extraction, and its roll-back would restore the wrong copy.
    std::unordered_set<std::string> names;
    while (!stack.empty() && !s.failed) {
      uint32_t d = stack.back();
      stack.pop_back();
      if (!visited.insert(d).second) continue;  // a subtree pointing back
      if (++s.visits > kDiscMaxEntryVisits) {
        s.failed = true;
        break;
      }
      // The fixed part of an entry is 14 bytes: two child links of 2, sector and size of 4 each,
      // attributes and name length of 1 each. In a 2048-byte directory an entry at 2036 would end
      // at 2050 and fails.
      if (static_cast<uint64_t>(d) + 14 > size) {
        s.failed = true;
        break;
      }
      const uint8_t* e = buffer.data() + d;
      uint16_t left = fsv::LoadLE<uint16_t>(e);
      uint16_t right = fsv::LoadLE<uint16_t>(e + 2);
      if (left == 0xFFFF && right == 0xFFFF) continue;  // filler
      uint8_t name_length = e[13];
      if (static_cast<uint64_t>(d) + 14 + name_length > size) {
        s.failed = true;
        break;
      }
      std::string raw(reinterpret_cast<const char*>(e + 14), name_length);
      if (BadName(raw) || s.entries >= kDiscMaxEntries || !names.insert(fsv::AsciiLower(raw)).second) {
        s.failed = true;
        break;
      }
      // Links count in 4-byte units, so 5 means byte 20; 0 means no child. A link past the end is
      // caught when its node is popped.
      if (left != 0) stack.push_back(static_cast<uint32_t>(left) * 4);
      if (right != 0) stack.push_back(static_cast<uint32_t>(right) * 4);
      PendingEntry entry;
      entry.directory = (e[12] & kAttrDirectory) != 0;
      entry.path = prefix + NameToUtf8(raw);
      entry.sector = fsv::LoadLE<uint32_t>(e + 4);
      entry.size = fsv::LoadLE<uint32_t>(e + 8);
      // A file's extent is checked here; a folder's is checked when ReadDiscDirectory is called
      // for it.
      if (!entry.directory) {
        uint64_t offset = static_cast<uint64_t>(entry.sector) * kSector + s.partition;
        if (offset + entry.size > s.image_size) {
          s.failed = true;
          break;
        }
      }
      ++s.entries;
      pending.push_back(std::move(entry));
    }
  }  // the directory's buffer is released before descending

  for (PendingEntry& entry : pending) {
    if (s.failed) return;
    if (entry.directory) {
      // A folder is listed before its contents, so creating folders in list order finds each
      // parent in place.
      s.disc->directories.push_back(entry.path);
      ReadDiscDirectory(s, entry.sector, entry.size, entry.path + "/", depth + 1);
    } else {
      uint64_t offset = static_cast<uint64_t>(entry.sector) * kSector + s.partition;
      s.disc->files.push_back(DiscFile{std::move(entry.path), offset, entry.size});
      s.disc->total += entry.size;
    }
  }
}

}  // namespace

uint32_t GameXexCrc32() { return static_cast<uint32_t>(FSV_GAME_XEX_CRC32); }

namespace {

// The opening, telling a damaged tree apart from one without files.
int OpenDiscImageImpl(const std::filesystem::path& image, DiscImage& disc, const std::atomic<bool>* cancel,
                      bool* walk_failed) {
  // Returns 0 for success, 1 when the image cannot be opened, 2 when no partition matches, and 3
  // when the walk failed or found no files. The lists may be partly filled after a 3.
  disc = DiscImage{};
  detail::PosixFile file = detail::PosixFile::OpenRead(image, /*sequential=*/false);
  if (!file.ok()) return 1;
  const uint64_t image_size = file.Size();
  for (uint64_t partition : kDiscPartitionOffsets) {
    if (partition + kDescriptorOffset + kSector > image_size) continue;
    uint8_t sector[kSector];
    if (file.ReadAt(partition + kDescriptorOffset, sector, kSector) != static_cast<int64_t>(kSector))
      continue;
    // The magic text must stand at both ends of the sector: 0x7EC is 2028, and 20 more bytes reach
    // 2048.
    if (std::memcmp(sector, kMediaMagic, 20) != 0 || std::memcmp(sector + 0x7EC, kMediaMagic, 20) != 0)
      continue;
    disc.partition_offset = partition;
    WalkState state;
    state.file = &file;
    state.image_size = image_size;
    state.disc = &disc;
    state.partition = partition;
    state.cancel = cancel;
    ReadDiscDirectory(state, fsv::LoadLE<uint32_t>(sector + 0x14), fsv::LoadLE<uint32_t>(sector + 0x18),
                      std::string(), 0);
    if (walk_failed) *walk_failed = state.failed;
    return (state.failed || disc.files.empty()) ? 3 : 0;
  }
  return 2;
}

}  // namespace

int OpenDiscImage(const std::filesystem::path& image, DiscImage& disc, const std::atomic<bool>* cancel) {
  return OpenDiscImageImpl(image, disc, cancel, nullptr);
}

bool ReadDiscFile(const std::filesystem::path& image, const DiscFile& file, std::vector<uint8_t>& out) {
  detail::PosixFile f = detail::PosixFile::OpenRead(image, /*sequential=*/false);
  if (!f.ok()) return false;
  if (file.size > kDiscMaxFileRead) return false;
  const uint64_t image_size = f.Size();
  // Written as a subtraction so the sum cannot wrap: with an image of 100 bytes and an offset of
  // 90, a size of 20 exceeds the 10 left.
  if (file.offset > image_size || file.size > image_size - file.offset) return false;
  // Sized before reading, so after a failed read `out` may hold partial data; use it only on true.
  out.assign(file.size, 0);
  uint64_t done = 0;
  while (done < file.size) {
    uint64_t piece = std::min<uint64_t>(file.size - done, 0x4000000);
    if (f.ReadAt(file.offset + done, out.data() + done, piece) != static_cast<int64_t>(piece)) return false;
    done += piece;
  }
  return true;
}

// Searches the header's 8-byte key and value pairs, which start at 0x18, for the one whose value
// is the offset of a block with the title id 12 bytes in. A value of 0x100 reads the id at 0x10C.
// Returns 0 when there is none or it lies outside the data.
uint32_t XexTitleId(const uint8_t* bytes, size_t size) {
  if (size < 24 || std::memcmp(bytes, "XEX2", 4) != 0) return 0;
  const uint64_t count = fsv::LoadBE32(bytes + 0x14);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = 0x18 + 8 * i;
    // The count comes from the file, so the data's real size ends the loop.
    if (entry + 8 > size) break;
    if (fsv::LoadBE32(bytes + entry) == 0x00040006u) {
      const uint64_t v = fsv::LoadBE32(bytes + entry + 4);
      return v + 16 <= size ? fsv::LoadBE32(bytes + v + 12) : 0;
    }
  }
  return 0;
}

// Compares the whole path, so a default.xex in a subfolder does not match.
bool IsTopLevelDefaultXex(const std::string& path) {
  return fsv::EqualsIgnoreAsciiCase(path, "default.xex");
}

IsoCheck CheckDiscImage(const std::filesystem::path& image, const std::atomic<bool>* cancel) {
  return CheckDiscImage(image, GameXexCrc32(), cancel);
}

IsoCheck CheckDiscImage(const std::filesystem::path& image, uint32_t expected_crc,
                        const std::atomic<bool>* cancel) {
  IsoCheck check;
  // The starting verdict, which stands at each early return that sets no other: a failed open, a
  // damaged or cancelled walk, an unreadable default.xex.
  check.verdict = IsoVerdict::Unreadable;
  check.image_path = image;
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(image, ec);
  // All bits set marks a size that could not be found out.
  check.image_size = ec ? ~uint64_t{0} : size;
  bool walk_failed = false;
  int opened = OpenDiscImageImpl(image, check.disc, cancel, &walk_failed);
  if (opened == 2) {
    check.verdict = IsoVerdict::NotXboxImage;
    return check;
  }
  if (opened == 1 || walk_failed) return check;
  // A sound tree without a single file is an image without the game, not a
  // damaged one.
  if (check.disc.files.empty()) {
    check.verdict = IsoVerdict::NoDefaultXex;
    return check;
  }
  const DiscFile* xex = nullptr;
  for (const DiscFile& f : check.disc.files) {
    if (IsTopLevelDefaultXex(f.path)) {
      xex = &f;
      break;
    }
  }
  if (!xex) {
    check.verdict = IsoVerdict::NoDefaultXex;
    return check;
  }
  std::vector<uint8_t> bytes;
  if (!ReadDiscFile(image, *xex, bytes)) return check;
  check.title_id = XexTitleId(bytes);
  check.crc = fsv::Crc32(bytes.data(), bytes.size());
  // The title is judged before the checksum, so OtherVersion is given only for the right game with
  // different contents.
  if (check.title_id != kGameTitleId) {
    check.verdict = IsoVerdict::OtherGame;
  } else {
    check.verdict = check.crc == expected_crc ? IsoVerdict::Ok : IsoVerdict::OtherVersion;
  }
  return check;
}

}  // namespace launcher

/*
 * Reads pictures named by a texture's hash, builds their mip chains on the CPU and uploads them as
 * textures that are looked up by that hash. Initialize scans the folder and starts a thread
 * running DecodeFolder, which hands finished pictures over through pending_. BeginFrame turns
 * those into folder_ entries on the renderer thread, then lets ApplyChoices bring applied_ in line
 * with the runtime choices. Find looks in applied_ before folder_. A texture displaced by a newer
 * picture or a withdrawn choice goes through Retire, which keeps it alive for some frames that may
 * still draw with it.
 */
#include "texture_replacements/texture_replacements.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <system_error>

#include "fsv/file_write.h"
#include "fsv/picture.h"
#include "rex/cvar_var.h"
#include "rex/filesystem.h"
#include "rex/logging.h"
#include "texture_replacements/texture_choices.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Read once, in Initialize; a change made later does not start a new scan.
rex::cvar::Var<std::string> replacements_folder(
    "native_x_renderer_texture_replacements", "RizoreZAzazided",
    "A folder of images that replace the game's textures (D176): each named by the hash native_x_renderer_texture_log "
    "gives (16 hexadecimal digits, then anything), .png, .jpg, .jpeg, .bmp or .tga, subfolders too; relative to the "
    "game's executable. Empty: none",
    std::string());
rex::cvar::Var<bool> texture_log(
    "native_x_renderer_texture_log", "RizoreZAzazided",
    "Log each texture the first time it loads: the hash of its base level that names a replacement image (D176), its "
    "format, size and levels",
    false);
rex::cvar::Var<bool> texture_dump(
    "native_x_renderer_texture_dump", "RizoreZAzazided",
    "Write each 2D DXT1, DXT3, DXT5 or 8_8_8_8 texture's base level the first time it loads, as a DDS file named by "
    "its hash in texture_dump next to the executable (D176)",
    false);

// The longest side accepted, in pixels. At 16384 x 16384 the RGBA8 base level alone takes 1 GiB.
constexpr uint32_t kMaxSide = 16384;
// A picture file larger than this is not read: no picture of at most
// 16384 x 16384 needs more, and a larger file would only cost memory.
constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;
// Frames a replaced texture stays alive after it was retired.
constexpr uint64_t kRetiredFrames = 8;

// The cast matters: isxdigit is undefined for negative values, which a plain char holds for
// non-ASCII bytes where char is signed.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool TextureLogEnabled() { return texture_log.get(); }
bool TextureDumpEnabled() { return texture_dump.get(); }

// For "0123456789abcdef_wall.PNG" the extension is lowered to ".png", the stem's first 16
// characters pass the digit test and the '_' ends the hash. On false, hash is left as it was.
bool ReplacementHashFromName(const std::filesystem::path& file_name, uint64_t& hash) {
  const std::string ext = Lower(file_name.extension().string());
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".bmp" && ext != ".tga") return false;
  const std::string stem = file_name.stem().string();
  if (stem.size() < 16) return false;
  for (size_t i = 0; i < 16; ++i)
    if (!IsHexDigit(stem[i])) return false;
  // A letter from a to f directly after the hash counts as a digit too:
  // "0123456789abcdefbrick.png" is refused for its 'b', while "0123456789abcdef_brick.png" is
  // accepted.
  if (stem.size() > 16 && IsHexDigit(stem[16])) return false;
  // Sixteen hexadecimal digits are exactly 64 bits, so after the checks above stoull can neither
  // overflow nor fail to parse.
  hash = std::stoull(stem.substr(0, 16), nullptr, 16);
  return true;
}

// Every refusal comes before the first write to out, so a failed decode leaves it unchanged. The
// function touches no shared renderer state, which lets the folder thread and the worker of the
// runtime choices both call it.
bool DecodeImage(const std::filesystem::path& path, float brightness, TextureReplacements::Decoded& out) {
  const std::string shown = rex::path_to_utf8(path);
  auto refuse = [&](const std::string& reason) {
    CORE_LOG_WARN("[native_x_renderer] texture replacements: {} could not be read{}{}", shown,
                  reason.empty() ? "" : ": ", reason);
    return false;
  };
  std::vector<uint8_t> bytes;
  std::string unread;
  if (!fsv::ReadFileWhole(path, bytes, kMaxFileBytes, &unread)) return refuse(unread);
  if (bytes.empty()) return refuse("");
  // The size comes from the header first: a picture outside 1..16384 on either
  // side is refused before anything is decoded.
  int32_t width = 0, height = 0;
  std::string reason;
  if (!fsv::ReadPictureSize(bytes, width, height, &reason)) return refuse(reason);
  if (width < 1 || height < 1 || width > int32_t(kMaxSide) || height > int32_t(kMaxSide)) return refuse("");
  fsv::Picture picture;
  const fsv::PictureLimits limits{int32_t(kMaxSide), int64_t(kMaxSide) * kMaxSide};
  if (!fsv::DecodePicture(bytes, limits, picture, &reason)) return refuse(reason);
  // Gives the file's bytes back before the mip chain is built, so that both need not be in memory
  // at once.
  bytes.clear();
  bytes.shrink_to_fit();

  out.name = path.filename().string();
  out.width = uint32_t(picture.width);
  out.height = uint32_t(picture.height);
  out.levels.clear();
  out.levels.push_back(std::move(picture.rgba));
  // Valid only until the next push_back on out.levels, which may move the level vectors; the mip
  // loop below therefore takes its own reference on each pass.
  std::vector<uint8_t>& base = out.levels[0];
  const uint64_t pixels = uint64_t(out.width) * out.height;

  double factor = brightness;
  if (brightness < 0) {
    // Automatic darkening: a picture brighter than a mean luminance of 0.2 is
    // scaled down to it, but to no less than 0.35 of itself.
    double sum = 0;
    // The weights add up to 1, so a white pixel adds 255 and an all-white picture comes out at a
    // luminance of 1.0. Alpha is not counted.
    for (uint64_t i = 0; i < pixels; ++i)
      sum += 0.2126 * base[i * 4] + 0.7152 * base[i * 4 + 1] + 0.0722 * base[i * 4 + 2];
    const double luminance = sum / (double(pixels) * 255.0);
    const double limit = double(0.2f);
    // A luminance of 0.4 gives a factor of about 0.5; 0.8 would give 0.25 and is raised to 0.35;
    // 0.1 is under the limit and keeps 1.0.
    factor = luminance > limit ? std::max(limit / luminance, 0.35) : 1.0;
  }
  factor = std::clamp(factor, 0.0, 1.0);
  out.brightness = float(factor);
  if (factor < 1.0) {
    // Fixed-point scaling in 256ths, rounded: a factor of 0.5 gives m = 128 and turns 200 into
    // (25600 + 128) >> 8 = 100. As m is at most 256, the result never passes 255. Alpha keeps its
    // value.
    const uint32_t m = uint32_t(std::lround(factor * 256.0));
    for (uint64_t i = 0; i < pixels; ++i)
      for (int c = 0; c < 3; ++c) base[i * 4 + c] = uint8_t((m * base[i * 4 + c] + 128) >> 8);
  }

  uint32_t w = out.width, h = out.height;
  // Each side is halved, rounding down but not below 1, until both are 1: a 5 x 3 picture gets
  // levels of 5 x 3, 2 x 1 and 1 x 1. Make repeats this halving to work out the row strides, so
  // the two must agree.
  while (w > 1 || h > 1) {
    const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    const std::vector<uint8_t>& last = out.levels.back();
    std::vector<uint8_t> next(uint64_t(nw) * nh * 4);
    for (uint32_t y = 0; y < nh; ++y) {
      // The clamp to h - 1 takes effect only when the level is one row high: y0 and y1 are then
      // both 0 and the row counts twice, which keeps the divisor of 4 right. The columns below
      // work the same way.
      const uint32_t y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
      for (uint32_t x = 0; x < nw; ++x) {
        const uint32_t x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
        for (int c = 0; c < 4; ++c) {
          const uint32_t sum = last[(uint64_t(y0) * w + x0) * 4 + c] + last[(uint64_t(y0) * w + x1) * 4 + c] +
                               last[(uint64_t(y1) * w + x0) * 4 + c] + last[(uint64_t(y1) * w + x1) * 4 + c];
          // Adding 2 rounds to nearest: 10, 10, 11 and 12 sum to 43, and 45 >> 2 gives 11.
          next[(uint64_t(y) * nw + x) * 4 + c] = uint8_t((sum + 2) >> 2);
        }
      }
    }
    out.levels.push_back(std::move(next));
    w = nw;
    h = nh;
  }
  return true;
}

TextureReplacements::~TextureReplacements() {
  // The flag has to be set before the join, or the join would wait for the whole folder. The join
  // in turn has to precede the clearing, since the thread appends to pending_.
  stop_.store(true);
  if (decode_thread_.joinable()) decode_thread_.join();
  retired_.clear();
  applied_.clear();
  folder_.clear();
  pending_.clear();
}

bool TextureReplacements::Initialize(IRenderDevice* device) {
  // Kept even when there turns out to be no folder and false is returned: BeginFrame still applies
  // runtime choices, and Make needs the device for them.
  device_ = device;
  const std::string setting = replacements_folder.get();
  if (setting.empty()) return false;
  std::filesystem::path folder = rex::to_path(setting);
  if (folder.is_relative()) folder = rex::filesystem::GetExecutableFolder() / folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    CORE_LOG_INFO("[native_x_renderer] texture replacements: no folder {}", rex::path_to_utf8(folder));
    return false;
  }
  std::vector<std::pair<uint64_t, std::filesystem::path>> found;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  // An error while walking ends the scan, and the images found up to then are still used. The
  // separate type_ec lets a file whose type cannot be read be skipped without ending the walk.
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    uint64_t hash = 0;
    if (ReplacementHashFromName(it->path().filename(), hash)) found.emplace_back(hash, it->path());
  }
  // Directory order is unspecified; sorting by path makes the same file win on every run when two
  // name one hash.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::pair<uint64_t, std::filesystem::path>> kept;
  std::unordered_map<uint64_t, size_t> index;
  for (auto& f : found) {
    // Maps a hash to its position in kept. The size before the push is the position this file will
    // get, so a duplicate finds the file that came first.
    auto [at, inserted] = index.try_emplace(f.first, kept.size());
    if (!inserted) {
      CORE_LOG_WARN("[native_x_renderer] texture replacements: {} and {} name the same texture; the first is used",
                    rex::path_to_utf8(kept[at->second].second), rex::path_to_utf8(f.second));
      continue;
    }
    kept.push_back(std::move(f));
  }
  if (kept.empty()) {
    CORE_LOG_INFO("[native_x_renderer] texture replacements: no image named by a texture's hash in {}",
                  rex::path_to_utf8(folder));
    return false;
  }
  CORE_LOG_INFO("[native_x_renderer] texture replacements: {} images in {}, decoding", kept.size(),
                rex::path_to_utf8(folder));
  // The thread holds a plain pointer to this object, which stays good because the object cannot be
  // copied and its destructor joins the thread.
  decode_thread_ = std::thread([this, files = std::move(kept)]() mutable { DecodeFolder(std::move(files)); });
  return true;
}

void TextureReplacements::DecodeFolder(std::vector<std::pair<uint64_t, std::filesystem::path>> files) {
  const int64_t start = SteadyNs();
  size_t done = 0;
  for (const auto& [hash, path] : files) {
    // Asked to stop (the renderer is going): the rest of the folder is left.
    if (stop_.load()) break;
    auto decoded = std::make_shared<Decoded>();
    // Counts pictures tried, failed ones included, so that done falls short of the file count only
    // when the loop was stopped.
    ++done;
    if (!DecodeImage(path, 1.0f, *decoded)) continue;
    // Taken only after the decode, so the renderer thread never waits for a whole picture when it
    // collects the list.
    std::lock_guard lock(pending_mutex_);
    pending_.emplace_back(hash, std::move(decoded));
    pending_flag_.store(true);
  }
  if (done < files.size()) {
    CORE_LOG_INFO("[native_x_renderer] texture replacements: decoding stopped after {} of {} images", done,
                  files.size());
    return;
  }
  CORE_LOG_INFO("[native_x_renderer] texture replacements: decoded in {} ms", (SteadyNs() - start) / 1000000);
}

// After this the pictures are only decoded; they become visible to Find at the next BeginFrame.
void TextureReplacements::WaitForFolderDecode() {
  if (decode_thread_.joinable()) decode_thread_.join();
}

bool TextureReplacements::Make(uint64_t hash, const Decoded& decoded, Entry& entry) {
  // Clears what the entry held first, so a failure below cannot leave an old texture or view in
  // it.
  entry.texture.Release();
  entry.view = nullptr;
  entry.name = decoded.name;
  if (!device_ || decoded.levels.empty()) return false;
  const std::string name = fmt::format("RizoreZAzazided replacement {:016X}", hash);
  TextureDesc desc;
  desc.Name = name.c_str();
  desc.Type = RESOURCE_DIM_TEX_2D_ARRAY;
  desc.ArraySize = 1;
  desc.Width = decoded.width;
  desc.Height = decoded.height;
  desc.Format = TEX_FORMAT_RGBA8_UNORM;
  desc.MipLevels = uint32_t(decoded.levels.size());
  desc.SampleCount = 1;
  desc.BindFlags = BIND_SHADER_RESOURCE;
  // An immutable texture gets its contents at creation, which is why all mip levels are passed
  // along. The pointers lead into decoded, which must live until CreateTexture returns.
  desc.Usage = USAGE_IMMUTABLE;
  std::vector<TextureSubResData> levels(decoded.levels.size());
  uint32_t w = decoded.width;
  for (size_t i = 0; i < levels.size(); ++i) {
    levels[i].pData = decoded.levels[i].data();
    // For a picture 5 pixels wide the strides are 20, 8 and 4 bytes.
    levels[i].Stride = uint64_t(w) * 4;
    w = std::max(1u, w / 2);
  }
  TextureData data;
  data.pSubResources = levels.data();
  data.NumSubresources = uint32_t(levels.size());
  device_->CreateTexture(desc, &data, &entry.texture);
  if (!entry.texture) {
    CORE_LOG_WARN("[native_x_renderer] texture replacements: {} ({}x{}) could not be made a texture", decoded.name,
                  decoded.width, decoded.height);
    return false;
  }
  entry.view = entry.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  return true;
}

// Stamps the texture with the current frame for BeginFrame to compare. Where several entries share
// one texture, this gives up just one reference and the others keep it alive.
void TextureReplacements::Retire(RefCntAutoPtr<ITexture> texture) {
  if (texture) retired_.emplace_back(frame_, std::move(texture));
}

void TextureReplacements::BeginFrame() {
  const uint64_t f = ++frame_;
  // A texture retired at frame R is released at the start of frame R + 9.
  retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                [f](const auto& r) { return f - r.first > kRetiredFrames; }),
                 retired_.end());
  // The flag spares the frames without new pictures from taking the mutex.
  if (pending_flag_.load()) {
    std::vector<std::pair<uint64_t, std::shared_ptr<Decoded>>> taken;
    {
      std::lock_guard lock(pending_mutex_);
      taken.swap(pending_);
      // Reset under the same lock as the swap: a picture added afterwards sets it again and is not
      // overlooked. The textures are made after the lock is released.
      pending_flag_.exchange(false);
    }
    for (auto& [hash, decoded] : taken) {
      Entry entry;
      if (!Make(hash, *decoded, entry)) continue;
      CORE_LOG_INFO("[native_x_renderer] texture {:016X}: {} ready ({}x{}, {} levels)", hash, decoded->name,
                    decoded->width, decoded->height, decoded->levels.size());
      auto [it, inserted] = folder_.try_emplace(hash);
      // Moved out before the assignment below, which would otherwise drop the old texture's
      // reference at once.
      if (!inserted) Retire(std::move(it->second.texture));
      it->second = std::move(entry);
    }
  }
  ApplyChoices();
}

ITextureView* TextureReplacements::Find(uint64_t hash) {
  // A choice whose picture is not decoded yet has no entry here, so the folder image goes on
  // showing until it is ready.
  if (auto it = applied_.find(hash); it != applied_.end()) return it->second.view;
  auto it = folder_.find(hash);
  if (it == folder_.end()) return nullptr;
  if (!it->second.drawn_logged) {
    it->second.drawn_logged = true;
    CORE_LOG_INFO("[native_x_renderer] texture {:016X}: drawn with {}", hash, it->second.name);
  }
  return it->second.view;
}

void TextureReplacements::ApplyChoices() {
  // Both counters start at 0, so nothing is copied until the first choice or decode changes the
  // store's version.
  if (texture_choices::Version() == applied_version_) return;
  std::vector<texture_choices::Snapshot> snapshot;
  // Take reads the version under the lock that also covers the copy. A choice made after it raises
  // the version again and is picked up next frame.
  applied_version_ = texture_choices::Take(snapshot);
  for (texture_choices::Snapshot& item : snapshot) {
    auto current = applied_.find(item.hash);
    // The store keeps a withdrawn choice with an empty path, so later passes come here again and
    // find nothing left to remove. Find then falls back to the folder image, if there is one.
    if (item.path.empty()) {
      if (current != applied_.end()) {
        Retire(std::move(current->second.texture));
        applied_.erase(current);
        CORE_LOG_INFO("[native_x_renderer] texture {:016X}: its own again", item.hash);
      }
      continue;
    }
    if (!item.decoded) continue;  // not decoded yet: what the hash showed stays
    if (current != applied_.end() && current->second.path == item.path &&
        current->second.brightness == item.brightness)
      continue;
    Entry entry;
    const Entry* sharing = nullptr;
    // Two hashes bound to the same file at the same brightness share one GPU texture instead of
    // uploading it twice.
    for (const auto& [hash, e] : applied_)
      if (hash != item.hash && e.texture && e.path == item.path && e.brightness == item.brightness) {
        sharing = &e;
        break;
      }
    if (sharing) {
      entry.name = sharing->name;
      // Copying the smart pointer adds a reference, which keeps the plain view pointer valid even
      // after the other entry is retired.
      entry.texture = sharing->texture;
      entry.view = sharing->view;
    } else if (!Make(item.hash, *item.decoded, entry)) {
      // The entry shown so far stays. As applied_version_ has already moved on, the next attempt
      // comes only when the store's version changes again.
      continue;
    }
    entry.path = item.path;
    // The brightness as requested, not the factor applied: a request of -1 is stored as -1, so the
    // comparison above recognises it on the next pass.
    entry.brightness = item.brightness;
    CORE_LOG_INFO("[native_x_renderer] texture {:016X}: now {} ({}x{}, brightness {:.2f})", item.hash,
                  item.decoded->name, item.decoded->width, item.decoded->height, item.decoded->brightness);
    if (current != applied_.end()) {
      Retire(std::move(current->second.texture));
      current->second = std::move(entry);
    } else {
      applied_.emplace(item.hash, std::move(entry));
    }
  }
}

}  // namespace native_x_renderer

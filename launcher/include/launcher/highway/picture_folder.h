// The player's highway pictures folder: the list of its pictures with a small
// thumbnail of each, and full-size pictures on request, for the Mods: Highway
// sub-page (its rows, preview panel and gallery).
//
// The UI thread owns the list, the thumbnails and the full-size pictures and
// is the only caller of every public function. One service thread lists the
// folder and decodes pictures; it hands listings and pixel buffers back under
// the mutex, and the UI thread turns them into textures in Poll. Each change
// of folder opens a new generation: work and results of an older one are
// dropped, so a listing or a thumbnail of the previous folder is never shown.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/content/game_archive.h"
#include "launcher/pictures.h"

namespace launcher {

// Picture names compared loosely: equal length and equal bytes after folding
// the ASCII letters A to Z to a to z (UTF-8 sequences must match exactly).
bool SamePictureName(std::string_view a, std::string_view b);
// The folder's order: bytes folded as above, the first differing byte
// decides, a prefix comes first. Names equal but for case fall back to their
// raw bytes, so the order is always the same.
bool PictureNameLess(std::string_view a, std::string_view b);
// Whether a file name is a picture the folder lists (".png", ".jpg", ".jpeg",
// ".bmp", ".tga" in any letter case).
bool IsPictureFileName(std::string_view name);

// Sizes pictures are decoded to, whatever the file's own proportions.
inline constexpr int kThumbnailWidth = 96;
inline constexpr int kThumbnailHeight = 192;
inline constexpr int kFullPictureWidth = 512;
inline constexpr int kFullPictureHeight = 1024;
// Full-size pictures kept as textures at a time.
inline constexpr size_t kFullPicturesKept = 6;
// An unchanged folder is listed again at most this often (UI clock seconds).
inline constexpr double kRescanInterval = 2.0;
// Decoded pictures that may wait for Poll; the thread pauses beyond it, so a
// folder of thousands of pictures nobody looks at holds little memory.
inline constexpr size_t kResultsWaitingMax = 32;

class PictureFolder {
 public:
  struct Entry {
    std::string name;  // file name without the folder, as the folder lists it
    int64_t modified = std::numeric_limits<int64_t>::min();  // last-write time; the smallest when unknown
    bool thumbnail_done = false;   // a thumbnail decode came back, whatever its outcome
    bool unreadable = false;       // decoding failed
    bool tga = false;              // decoding failed and the name ends in ".tga" (then not unreadable)
    bool too_large = false;        // refused for its size alone (unreadable too; its size is known)
    int32_t width = 0, height = 0;  // the picture file's own size
    float brightness = 0.0f;        // mean luma of the thumbnail, 0 to 1
    PreviewTexture thumbnail;
  };

  // `clock` is the UI clock in seconds (Dear ImGui's time in the launcher);
  // empty: a steady clock. Starts the service thread.
  explicit PictureFolder(std::function<double()> clock = {});
  // Stops and joins the thread, then releases every texture.
  ~PictureFolder();
  PictureFolder(const PictureFolder&) = delete;
  PictureFolder& operator=(const PictureFolder&) = delete;

  // The folder as UTF-8 text; called every frame. A new folder takes effect
  // at once (the list empties and a listing is asked for); the same folder
  // is listed again at most every kRescanInterval seconds.
  void SetFolder(const std::string& folder);
  // Once per frame: takes the listings and decodes that came back, updates
  // the list and makes the textures.
  void Poll();
  // The entry named `name`: the exact name first, else the first whose name
  // is the same without regard to ASCII case; -1 when none.
  int IndexOf(std::string_view name) const;
  // The full-size picture of the listed picture `name` (found as IndexOf
  // finds it) once its texture exists, else null; the first request queues
  // its decoding ahead of the thumbnails. Valid until the next FullPicture
  // or SetFolder call.
  const PreviewTexture* FullPicture(std::string_view name);
  // Releases every texture; the entries stay, without thumbnails.
  void ReleaseTextures();
  // Whether the thumbnails are kept as textures (while the gallery that shows
  // them is open; kept from the start). Without, each picture is still
  // decoded once for what its entry tells (readable, its size, brightness)
  // and its pixels dropped. Turning it off releases the thumbnails; turning
  // it on decodes them again.
  void KeepThumbnails(bool keep);
  bool keeps_thumbnails() const { return keep_thumbnails_; }

  const std::vector<Entry>& entries() const { return entries_; }
  bool folder_exists() const { return folder_exists_; }
  const std::string& folder() const { return folder_; }
  // True while a listing or decode is asked for, running or waiting for Poll.
  bool Working() const;
  // Listings the thread has made since start (tests and benchmarks).
  uint64_t ListingsMade() const;
  // The names of the full-size pictures requested most recently, newest first.
  const std::vector<std::string>& recent_full_pictures() const { return recent_; }
  // Tests: called on the service thread before each decode, with the name.
  void SetDecodeHookForTests(std::function<void(const std::string&)> hook);

 private:
  struct Listed {
    std::string name;
    int64_t modified = std::numeric_limits<int64_t>::min();
    bool operator==(const Listed& o) const { return name == o.name && modified == o.modified; }
  };
  struct Listing {
    uint64_t generation = 0;
    bool exists = false;
    bool unchanged = false;  // the same as the generation's previous listing
    std::vector<Listed> files;
  };
  struct Job {
    uint64_t generation = 0;
    std::string name;
    int full_size = 0;  // 0 thumbnail, 1 full-size picture
  };
  struct Result {
    uint64_t generation = 0;
    std::string name;
    int full_size = 0;
    bool ok = false;
    bool too_large = false;  // not ok because of the picture's size
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;            // decoded
    int32_t file_width = 0, file_height = 0;  // the picture file's own
    float brightness = 0.0f;
  };
  struct FullRecord {
    PreviewTexture texture;
    bool unreadable = false;
    bool requested = false;
  };

  void Work();
  Listing List(uint64_t generation, const std::filesystem::path& folder);
  Result Decode(const Job& job, const std::filesystem::path& folder) const;
  void Merge(Listing& listing);
  void DropFullPicture(const std::string& name);
  void ApplyResult(Result& result);
  // A thumbnail decode is wanted for the entry: never decoded, or kept
  // thumbnails are wanted and its readable picture has none.
  bool WantsThumbnail(const Entry& e) const;

  std::function<double()> clock_;
  // UI thread only.
  std::string folder_;
  std::filesystem::path folder_path_;
  bool folder_exists_ = false;
  double last_scan_ = -100.0;
  uint64_t generation_ = 0;
  std::vector<Entry> entries_;
  std::map<std::string, FullRecord> full_;
  std::vector<std::string> recent_;
  bool keep_thumbnails_ = true;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t thread_generation_ = 0;
  bool stop_ = false;
  std::filesystem::path thread_folder_;
  bool listing_wanted_ = false;
  bool busy_ = false;  // the thread lists or decodes
  std::deque<Job> jobs_;
  std::vector<Result> results_;
  std::vector<Listing> listings_;
  uint64_t listings_made_ = 0;
  std::function<void(const std::string&)> decode_hook_;
  // The thread's own: the last listing it handed over for its generation.
  uint64_t previous_generation_ = UINT64_MAX;
  std::vector<Listed> previous_files_;
  bool previous_exists_ = false;

  std::thread thread_;  // last, so it starts after every member exists
};

}  // namespace launcher

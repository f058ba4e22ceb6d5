// The highway pictures folder: listing on the service thread, the list and
// its textures on the UI thread.
#include "launcher/highway/picture_folder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fsv/utf.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

// Stands for a time that could not be read. It equals itself, so such a file counts as unchanged
// from one listing to the next.
constexpr int64_t kUnknownTime = std::numeric_limits<int64_t>::min();

// The steady clock does not jump when the system time is set, so the rescans keep their interval.
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool EndsWithLoose(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && SamePictureName(name.substr(name.size() - tail.size()), tail);
}

// Compares the folded bytes only: names equal but for case are equivalent.
bool FoldedLess(std::string_view a, std::string_view b) {
  // The bytes are compared unsigned, so those of non-ASCII UTF-8 characters sort after ASCII.
  // Where one name is the start of the other, the shorter goes first.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(fsv::AsciiLower(a[i]));
    const unsigned char y = static_cast<unsigned char>(fsv::AsciiLower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Clearing the whole record keeps a later release from meeting the same texture again.
void Release(PreviewTexture& t) {
  ContentReleaseTexture(t.view);
  t = PreviewTexture{};
}

PreviewTexture MakePreviewTexture(const std::vector<uint8_t>& pixels, int width, int height) {
  PreviewTexture t;
  t.view = ContentMakeTexture(pixels.data(), width, height);
  if (t.view) {
    t.width = width;
    t.height = height;
  }
  return t;
}

}  // namespace

bool SamePictureName(std::string_view a, std::string_view b) { return fsv::EqualsIgnoreAsciiCase(a, b); }

// Names that differ only in case are ordered by their bytes: "A.png", "a.png", "b.png". This gives
// a strict order that still keeps such names side by side, which the binary searches in
// ApplyResult and IndexOf need.
bool PictureNameLess(std::string_view a, std::string_view b) {
  if (FoldedLess(a, b)) return true;
  if (FoldedLess(b, a)) return false;
  return a < b;
}

bool IsPictureFileName(std::string_view name) {
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".bmp", ".tga"})
    if (name.size() > ext.size() && EndsWithLoose(name, ext)) return true;
  return false;
}

PictureFolder::PictureFolder(std::function<double()> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = &SteadySeconds;
  // Started in the body, when the members the thread uses have all been constructed.
  thread_ = std::thread(&PictureFolder::Work, this);
}

PictureFolder::~PictureFolder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the thread cannot miss it between checking its condition and going to
    // sleep. The join comes before the textures and members go away.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  ReleaseTextures();
}

// Cheap to call often: the same folder is listed again only after kRescanInterval, while a new one
// takes effect at once.
void PictureFolder::SetFolder(const std::string& folder) {
  const double now = clock_();
  const bool changed = folder != folder_;
  if (!changed && now - last_scan_ < kRescanInterval) return;
  last_scan_ = now;
  if (changed) {
    folder_ = folder;
    folder_path_ = fs::path(folder);
    ReleaseTextures();
    entries_.clear();
    folder_exists_ = false;
    // Jobs, listings and results carry this number, and Poll drops those made for an earlier
    // folder.
    ++generation_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The folder and its number change under one lock together with the emptied queues, so the
    // thread sees them match.
    if (changed) {
      thread_generation_ = generation_;
      thread_folder_ = folder_path_;
      jobs_.clear();
      results_.clear();
      listings_.clear();
    }
    listing_wanted_ = true;
  }
  wake_.notify_all();
}

// The thread holds the lock except while it lists, runs the hook or decodes, so the UI thread does
// not wait for the disk.
void PictureFolder::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Decoding pauses while kResultsWaitingMax results wait, which bounds the memory their pixels
    // take; Poll wakes the thread once it has taken them. Listings are not held back.
    wake_.wait(lock, [&] {
      return stop_ || listing_wanted_ || (!jobs_.empty() && results_.size() < kResultsWaitingMax);
    });
    if (stop_) return;
    // Copied under the lock, because SetFolder may change both while the thread works without it.
    const uint64_t generation = thread_generation_;
    const fs::path folder = thread_folder_;
    busy_ = true;
    if (listing_wanted_) {
      // A listing goes before the decodes: it decides which ones are wanted.
      listing_wanted_ = false;
      lock.unlock();
      Listing listing = List(generation, folder);
      lock.lock();
      ++listings_made_;
      // A listing of a folder left in the meantime is thrown away.
      if (generation == thread_generation_) listings_.push_back(std::move(listing));
    } else {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      if (job.generation == generation) {
        const auto hook = decode_hook_;
        lock.unlock();
        if (hook) hook(job.name);
        Result result = Decode(job, folder);
        lock.lock();
        results_.push_back(std::move(result));
      }
    }
    // Cleared after the result is queued and under the same lock, so Working() has no moment in
    // which the job seems to be gone.
    busy_ = false;
  }
}

// Runs without the lock. The previous_ members it compares with are used by this thread alone.
PictureFolder::Listing PictureFolder::List(uint64_t generation, const fs::path& folder) {
  Listing out;
  out.generation = generation;
  std::error_code ec;
  out.exists = !folder.empty() && fs::is_directory(folder, ec);
  if (out.exists) {
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!IsPictureFileName(name)) continue;
      // A separate error code, so that one unreadable file does not end the whole listing.
      std::error_code file_ec;
      if (!it->is_regular_file(file_ec)) continue;  // follows links
      const auto time = it->last_write_time(file_ec);
      out.files.push_back({std::move(name), file_ec ? kUnknownTime : static_cast<int64_t>(time.time_since_epoch().count())});
    }
    if (ec) {  // a folder that cannot be listed counts as missing
      out.exists = false;
      out.files.clear();
    }
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const Listed& a, const Listed& b) { return PictureNameLess(a.name, b.name); });
  // The thread's previous listing of this generation is what the UI thread
  // holds once it has taken that one, so an equal listing needs no merge.
  out.unchanged = previous_generation_ == generation && previous_exists_ == out.exists && previous_files_ == out.files;
  // Kept for the next comparison. An unchanged list equals previous_files_ already, so it need not
  // be copied.
  previous_generation_ = generation;
  previous_exists_ = out.exists;
  if (out.unchanged)
    std::vector<Listed>().swap(out.files);  // freed here, not on the UI thread
  else
    previous_files_ = out.files;
  return out;
}

PictureFolder::Result PictureFolder::Decode(const Job& job, const fs::path& folder) const {
  Result r;
  r.generation = job.generation;
  r.name = job.name;
  r.full_size = job.full_size;
  const int w = job.full_size ? kFullPictureWidth : kThumbnailWidth;
  const int h = job.full_size ? kFullPictureHeight : kThumbnailHeight;
  int file_w = 0, file_h = 0;
  std::optional<Image> image = DecodeThumbnail(folder / fs::path(job.name), w, h, &file_w, &file_h, &r.too_large);
  // The size is passed on without any pixels, so that the list can still show it.
  if (r.too_large) {
    r.file_width = file_w;
    r.file_height = file_h;
  }
  // An image of any other size than asked for counts as a failure, since the loop below relies on
  // w * h pixels.
  if (!image || image->width != w || image->height != h) return r;
  double sum = 0;
  uint8_t* p = image->pixels.data();
  // Makes each pixel opaque and sums its luminance with the Rec. 709 weights. Divided by the pixel
  // count and 255 this gives 0 for black and 1 for white.
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i, p += 4) {
    p[3] = 255;
    sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  }
  r.ok = true;
  r.pixels = std::move(image->pixels);
  r.width = w;
  r.height = h;
  r.file_width = file_w;
  r.file_height = file_h;
  r.brightness = static_cast<float>(sum / (double(w) * h * 255.0));
  return r;
}

// Takes both queues in one short lock and works on them outside it, so the thread is not held up
// while textures are made. Listings go first, so the results find the entries they belong to.
void PictureFolder::Poll() {
  std::vector<Listing> listings;
  std::vector<Result> results;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listings.swap(listings_);
    results.swap(results_);
  }
  if (!results.empty()) wake_.notify_all();  // room for more decodes
  for (Listing& l : listings)
    if (l.generation == generation_) Merge(l);
  for (Result& r : results)
    if (r.generation == generation_) ApplyResult(r);
}

// Replaces the entries by the new listing but carries over those whose file has not changed,
// textures included, so that a rescan decodes only what it has to.
void PictureFolder::Merge(Listing& listing) {
  folder_exists_ = listing.exists;
  if (listing.unchanged) return;
  std::vector<Listed>& files = listing.files;
  // The index of the previous entry for each listed file, or -1 for none.
  std::vector<int64_t> from(files.size(), -1);
  std::vector<char> used(entries_.size(), 0);
  // Exact names first, so on a file system that tells cases apart each file
  // keeps its own entry; then a case-only rename finds its entry loosely.
  // Each previous entry is taken at most once.
  {
    // The keys point into the names of entries_, so the map must be gone before the entries are
    // moved further down.
    std::unordered_map<std::string_view, size_t> exact;
    exact.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) exact.emplace(entries_[i].name, i);
    bool unmatched = false;
    for (size_t j = 0; j < files.size(); ++j) {
      auto it = exact.find(files[j].name);
      if (it == exact.end()) {
        unmatched = true;
        continue;
      }
      from[j] = static_cast<int64_t>(it->second);
      used[it->second] = 1;
    }
    if (unmatched) {
      // Several leftover names can fold to the same text, hence the multimap. Each match is erased
      // once taken: after "A.png" is renamed to "a.png", the new name finds the old entry.
      std::unordered_multimap<std::string, size_t> folded;
      for (size_t i = 0; i < entries_.size(); ++i)
        if (!used[i]) folded.emplace(fsv::AsciiLower(entries_[i].name), i);
      for (size_t j = 0; j < files.size() && !folded.empty(); ++j) {
        if (from[j] >= 0) continue;
        auto range = folded.equal_range(fsv::AsciiLower(files[j].name));
        if (range.first == range.second) continue;
        from[j] = static_cast<int64_t>(range.first->second);
        used[range.first->second] = 1;
        folded.erase(range.first);
      }
    }
  }

  std::vector<Entry> next(files.size());
  std::vector<Job> jobs;
  std::unordered_set<std::string> unchanged_names;  // full-size pictures that stay valid
  for (size_t j = 0; j < files.size(); ++j) {
    Entry& e = next[j];
    if (from[j] >= 0) {
      Entry& old = entries_[static_cast<size_t>(from[j])];
      if (old.modified == files[j].modified) {
        e = std::move(old);
        // The new entry owns the texture now. Without this reset the release loop below could free
        // it through the old one.
        old.thumbnail = PreviewTexture{};
        if (e.name == files[j].name) {
          if (!full_.empty() && full_.count(e.name)) unchanged_names.insert(e.name);
          continue;
        }
        // Renamed in letter case only: the entry takes the name the folder
        // lists now, which is the one its file opens by.
        e.name = std::move(files[j].name);
        // A result still on its way carries the old name and will find no entry, so the thumbnail
        // is asked for again.
        if (WantsThumbnail(e)) jobs.push_back({generation_, e.name, 0});
        continue;
      }
    }
    // New files and files with another modification time start from a blank entry and are decoded.
    e.name = std::move(files[j].name);
    e.modified = files[j].modified;
    jobs.push_back({generation_, e.name, 0});
  }
  for (Entry& old : entries_) Release(old.thumbnail);  // those not carried over
  entries_ = std::move(next);
  // Full-size pictures of files that changed, were renamed or went away.
  for (auto it = full_.begin(); it != full_.end();) {
    if (unchanged_names.count(it->first)) {
      ++it;
      continue;
    }
    Release(it->second.texture);
    // recent_ names the pictures of full_, so an entry leaves both together.
    recent_.erase(std::remove(recent_.begin(), recent_.end(), it->first), recent_.end());
    it = full_.erase(it);
  }
  if (!jobs.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job& job : jobs) jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void PictureFolder::ApplyResult(Result& r) {
  if (r.full_size) {
    auto it = full_.find(r.name);
    // The picture was dropped after it was asked for, so its pixels are not made into a texture.
    if (it == full_.end()) return;
    FullRecord& rec = it->second;
    Release(rec.texture);
    rec.unreadable = !r.ok;
    if (r.ok) rec.texture = MakePreviewTexture(r.pixels, r.width, r.height);
    return;
  }
  // Thumbnails were asked for by listed names: the exact name finds the entry.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), r.name,
                             [](const Entry& e, const std::string& n) { return PictureNameLess(e.name, n); });
  if (it == entries_.end() || it->name != r.name) return;
  Entry& e = *it;
  Release(e.thumbnail);
  // Set after a failure too, so a file that cannot be read is not queued again and again.
  e.thumbnail_done = true;
  e.unreadable = !r.ok;
  e.tga = false;
  e.too_large = r.too_large;
  if (r.too_large) {
    // A picture all the same, whose size the gallery names with the limits.
    e.width = r.file_width;
    e.height = r.file_height;
  } else if (!r.ok && e.name.size() >= 5 && EndsWithLoose(e.name, ".tga")) {
    // A Targa file that could not be decoded gets its own mark in place of the unreadable one.
    e.tga = true;
    e.unreadable = false;
  }
  if (r.ok) {
    e.width = r.file_width;
    e.height = r.file_height;
    e.brightness = r.brightness;
    // While thumbnails are not kept, the size and brightness are still stored.
    if (keep_thumbnails_) e.thumbnail = MakePreviewTexture(r.pixels, r.width, r.height);
  }
}

// Either the file has not been decoded yet, or its texture was let go and should come back.
// Entries marked as failures are not tried again.
bool PictureFolder::WantsThumbnail(const Entry& e) const {
  return !e.thumbnail_done || (keep_thumbnails_ && !e.thumbnail.view && !e.unreadable && !e.tga);
}

// Turning this off frees the textures but leaves sizes and brightness in the entries; turning it
// on queues new decodes for those that lost theirs.
void PictureFolder::KeepThumbnails(bool keep) {
  if (keep == keep_thumbnails_) return;
  keep_thumbnails_ = keep;
  if (!keep) {
    for (Entry& e : entries_) Release(e.thumbnail);
    return;
  }
  // Entries not decoded yet have their job queued already.
  std::vector<Job> jobs;
  for (const Entry& e : entries_)
    if (e.thumbnail_done && WantsThumbnail(e)) jobs.push_back({generation_, e.name, 0});
  if (jobs.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job& job : jobs) jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

// An exact name wins, otherwise the first that differs only in case: with "A.png" and "a.png"
// listed, "a.png" gives the second and "A.PNG" the first. -1 means none.
int PictureFolder::IndexOf(std::string_view name) const {
  // The list is ordered by folded name: names equal without regard to case
  // lie next to each other, from the first not folded-less than `name`.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return FoldedLess(e.name, n); });
  int first = -1;
  for (; it != entries_.end() && SamePictureName(it->name, name); ++it) {
    const int index = static_cast<int>(it - entries_.begin());
    if (it->name == name) return index;
    if (first < 0) first = index;
  }
  return first;
}

// The first call queues the decode and returns null; later calls return the texture once Poll has
// applied the result. The pointer leads into full_, so it lasts only until the picture is dropped.
const PreviewTexture* PictureFolder::FullPicture(std::string_view name) {
  if (name.empty()) return nullptr;
  const int index = IndexOf(name);
  if (index < 0) return nullptr;  // nothing by that name to open
  // The listed spelling is the key, so requests in another letter case share one record.
  const std::string key = entries_[static_cast<size_t>(index)].name;
  recent_.erase(std::remove(recent_.begin(), recent_.end(), key), recent_.end());
  recent_.insert(recent_.begin(), key);
  FullRecord& rec = full_[key];
  if (!rec.requested) {
    rec.requested = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Goes to the front, ahead of the thumbnails waiting.
      jobs_.push_front({generation_, key, 1});
    }
    wake_.notify_all();
  }
  // The picture just asked for is at the front of recent_, so the ones unused the longest go
  // first.
  while (recent_.size() > kFullPicturesKept) {
    DropFullPicture(recent_.back());
  }
  return rec.texture.view ? &rec.texture : nullptr;
}

void PictureFolder::DropFullPicture(const std::string& name) {
  const std::string key = name;  // `name` may live in recent_
  auto it = full_.find(key);
  if (it != full_.end()) {
    Release(it->second.texture);
    full_.erase(it);
  }
  recent_.erase(std::remove(recent_.begin(), recent_.end(), key), recent_.end());
}

void PictureFolder::ReleaseTextures() {
  for (Entry& e : entries_) Release(e.thumbnail);
  for (auto& [name, rec] : full_) Release(rec.texture);
  full_.clear();
  recent_.clear();
}

// Results and listings waiting for Poll count as work too, so false means that the UI thread has
// taken everything.
bool PictureFolder::Working() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listing_wanted_ || busy_ || !jobs_.empty() || !results_.empty() || !listings_.empty();
}

void PictureFolder::SetDecodeHookForTests(std::function<void(const std::string&)> hook) {
  // Work copies the hook under the same lock and calls the copy without it, so a hook that blocks
  // does not hold up the UI thread.
  std::lock_guard<std::mutex> lock(mutex_);
  decode_hook_ = std::move(hook);
}

uint64_t PictureFolder::ListingsMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listings_made_;
}

}  // namespace launcher

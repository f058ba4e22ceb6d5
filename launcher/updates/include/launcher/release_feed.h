// Release versions and the release feed: the version grammar of release tags
// and their order, and the fetch and parse of the feed's list of releases.
// FetchReleases runs on the update check task's thread; everything else is a
// pure function of its arguments.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/http_client.h"

namespace launcher {

struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  bool valid = false;       // at least two numbers were read
  bool has_suffix = false;  // a "-" directly follows the numbers
  std::string suffix;       // text after that "-" up to the first "+"
};

struct Release {
  std::string tag;
  Version version;
  std::string name;
  std::string body;
  std::string published_at;
  std::string html_url;
  std::string archive_name;
  std::string archive_url;
  uint64_t archive_size = 0;
  std::string archive_sha256;  // lower-case hex without "sha256:"; may be empty
  std::string checksum_url;    // the asset named archive_name + ".sha256"
  bool prerelease = false;
};

struct UpdateCheck {
  bool ok = false;
  bool rate_limited = false;
  std::string error;
  std::vector<Release> releases;  // newest version first

  // The newest eligible release when it is newer than `current`, else null.
  const Release* NewerRelease(const Version& current, bool include_prereleases) const;
  // The first release of exactly this version, or null.
  const Release* FindRelease(const Version& version) const;
};

Version ParseVersion(std::string_view text);
bool VersionLess(const Version& a, const Version& b);

// Blocking: asks the feed and parses its answer, within `limits` (the
// answer's size, the whole check's time, a cancel flag).
UpdateCheck FetchReleases(const std::string& feed_url, const HttpGetLimits& limits = {});
// Parses a 200 answer's body as FetchReleases does (no network).
UpdateCheck ParseReleaseFeed(std::string_view body);

// The platform words release archives are named with, lower case, and this
// launcher's own.
inline constexpr std::string_view kPlatformWords[] = {"windows", "linux", "macos"};
#ifdef _WIN32
inline constexpr std::string_view kThisPlatform = "windows";
#else
inline constexpr std::string_view kThisPlatform = "linux";
#endif
inline constexpr size_t kNoArchive = static_cast<size_t>(-1);

// Which of a release's assets (by name, in the feed's order) is the update
// archive for `platform`, or kNoArchive. Only names ending in ".zip" (any
// case) take part: the last whose name holds the platform's word exactly as
// written (lower case), else the first that names no other platform (in any
// case), else the first ".zip". So where a release offers one archive it is
// that one, and of a Linux and a Windows archive each launcher takes its own.
size_t ChooseArchiveAsset(const std::vector<std::string>& names, std::string_view platform);

// The member's text when it exists and is a JSON string, else empty.
std::string JsonString(const nlohmann::json& object, const char* key);
// ASCII A to Z lower-cased, every other byte kept.
std::string ToLower(std::string_view text);

// Update files (the feed, archives, checksums) are fetched over https only,
// or over plain http from a loopback address (127.0.0.0/8, ::1, localhost):
// the checksum comes from the same place as the archive, so a plain-http
// address would let anyone on the path swap both.
bool IsAllowedUpdateUrl(std::string_view url);

}  // namespace launcher

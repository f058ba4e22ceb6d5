/*
 * Turns the answer of a release feed into a list of releases, newest first, and finds the one to
 * offer. FetchReleases checks the address, fetches the text and hands it to ParseReleaseFeed,
 * which drops drafts and tags that are no version, picks an archive for each remaining release and
 * sorts the list. NewerRelease depends on that order, as it looks no further than the first
 * eligible entry. Failures travel as text in the check's `error` with `ok` left unset, so an empty
 * list with `ok` set means the feed was read and held no usable release.
 */
#include "launcher/release_feed.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "launcher/http_client.h"
#include "os/net_addresses.h"

namespace launcher {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number starting exactly at `pos`; a digit is taken only while the value
// so far is at most 99999, so the value never exceeds 999999.
bool ReadNumber(std::string_view text, size_t& pos, int32_t& value) {
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  value = 0;
  // "1234567" gives 123456 and leaves `pos` on the 7. ParseVersion then finds neither a dot nor a
  // "-" there and reads no further.
  while (pos < text.size() && IsDigit(text[pos]) && value <= 99999) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return true;
}

// Empty pieces are kept: an empty suffix gives one empty identifier and "a..b" gives three. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitIdentifiers(std::string_view suffix) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t dot = suffix.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(suffix.substr(start));
      return out;
    }
    out.push_back(suffix.substr(start, dot - start));
    start = dot + 1;
  }
}

bool IsNumericIdentifier(std::string_view id) {
  // Nine digits at most fit a uint32_t, so NumericValue cannot overflow. Longer digit strings are
  // compared as text.
  if (id.empty() || id.size() > 9) return false;
  return std::all_of(id.begin(), id.end(), IsDigit);
}

uint32_t NumericValue(std::string_view id) {
  uint32_t v = 0;
  for (char c : id) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

// Orders pre-release suffixes piece by piece as semantic versioning does: "beta.2" before
// "beta.10" because 2 < 10, and a numeric piece before a textual one.
bool SuffixLess(std::string_view a, std::string_view b) {
  const auto ia = SplitIdentifiers(a);
  const auto ib = SplitIdentifiers(b);
  for (size_t i = 0;; ++i) {
    const bool a_done = i >= ia.size();
    const bool b_done = i >= ib.size();
    // When all shared pieces are equal the shorter suffix comes first, "beta" before "beta.1". Two
    // that end together are equal and give false, as std::sort requires of its comparison.
    if (a_done || b_done) return a_done && !b_done;
    const bool na = IsNumericIdentifier(ia[i]);
    const bool nb = IsNumericIdentifier(ib[i]);
    if (na && nb) {
      const uint32_t va = NumericValue(ia[i]);
      const uint32_t vb = NumericValue(ib[i]);
      if (va != vb) return va < vb;
      continue;
    }
    if (na != nb) return na;
    if (ia[i] == ib[i]) continue;
    // Byte-wise over unsigned bytes, a proper prefix first.
    return std::lexicographical_compare(
        ia[i].begin(), ia[i].end(), ib[i].begin(), ib[i].end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  }
}

// Stricter than the ordering: "rc.1" and "rc.01" rank equal in SuffixLess, but their suffix texts
// differ, so they are not the same version here.
bool SameVersion(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
         a.has_suffix == b.has_suffix && (!a.has_suffix || a.suffix == b.suffix);
}

// "draft" and "prerelease": booleans, false when absent; any other type is a
// failed check, as a reader would refuse it.
bool ReadFlag(const nlohmann::json& object, const char* key, bool& value, std::string& error) {
  const auto it = object.find(key);
  value = false;
  if (it == object.end()) return true;
  // A null value also counts as another type and fails the check, unlike in JsonString, where it
  // reads as empty.
  if (!it->is_boolean()) {
    error = std::string("unexpected answer: \"") + key + "\" is not true or false";
    return false;
  }
  value = it->get<bool>();
  return true;
}

bool EndsWithZip(std::string_view name) {
  return name.size() >= 4 && ToLower(name.substr(name.size() - 4)) == ".zip";
}

// Returns false only for a size of the wrong type. A release without a zip archive is no failure:
// it stays in the list with its archive fields untouched.
bool ChooseArchive(const nlohmann::json& assets, Release& release, std::string& error) {
  std::vector<std::string> names;
  std::vector<const nlohmann::json*> objects;
  for (const auto& asset : assets) {
    if (!asset.is_object()) continue;
    // `names` and `objects` grow together and skip the same non-objects, so the index chosen from
    // the names also fits the objects. The pointers lead into `assets`, which must stay unchanged
    // meanwhile.
    names.push_back(JsonString(asset, "name"));
    objects.push_back(&asset);
  }
  const size_t index = ChooseArchiveAsset(names, kThisPlatform);
  if (index == kNoArchive) return true;
  const nlohmann::json* chosen = objects[index];
  release.archive_name = JsonString(*chosen, "name");
  release.archive_url = JsonString(*chosen, "browser_download_url");
  release.archive_size = 0;
  // A missing or null size leaves 0. The JSON library stores non-negative integers as unsigned, so
  // the signed branch is there for negative ones, which become 0 as well.
  if (const auto size = chosen->find("size"); size != chosen->end()) {
    if (size->is_number_unsigned()) {
      release.archive_size = size->get<uint64_t>();
    } else if (size->is_number_integer()) {
      const int64_t v = size->get<int64_t>();
      release.archive_size = v < 0 ? 0 : static_cast<uint64_t>(v);
    } else if (size->is_number_float()) {
      const double v = size->get<double>();
      // Converting a double outside the target's range is undefined, so it is limited first:
      // 1.8e19 lies just below 2^64, and anything from there on becomes the largest value.
      release.archive_size = v <= 0 ? 0 : (v >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(v));
    } else if (!size->is_null()) {
      error = "unexpected answer: an asset's \"size\" is not a number";
      return false;
    }
  }
  const std::string digest = JsonString(*chosen, "digest");
  // 7 is the length of "sha256:". A digest with another prefix is ignored and leaves the hash
  // unset; the hash is lowered so that letter case does not matter later.
  if (digest.size() >= 7 && digest.compare(0, 7, "sha256:") == 0)
    release.archive_sha256 = ToLower(std::string_view(digest).substr(7));
  // The checksum file must be named exactly like the archive plus ".sha256", case included. If
  // several assets carry that name, the last one counts.
  const std::string checksum_name = release.archive_name + ".sha256";
  for (const auto& asset : assets) {
    if (asset.is_object() && JsonString(asset, "name") == checksum_name)
      release.checksum_url = JsonString(asset, "browser_download_url");
  }
  return true;
}

// A release list is a few levels deep (list, release, assets, asset, its
// uploader); far deeper is no feed.
constexpr int kFeedNestingLimit = 32;

// True when arrays and objects in the JSON text nest deeper than `limit`
// (brackets inside strings do not count). Checked before parsing, so a
// crafted answer of endless brackets costs neither time nor memory.
bool NestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and the brackets behind it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

// Prefers an archive naming this platform, then one naming no other platform, then the first zip
// at all. The result is an index into `names`, or kNoArchive when none ends in ".zip".
size_t ChooseArchiveAsset(const std::vector<std::string>& names, std::string_view platform) {
  size_t first = kNoArchive, neutral = kNoArchive, own = kNoArchive;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!EndsWithZip(name)) continue;
    if (first == kNoArchive) first = i;
    // The last match wins here, while `first` and `neutral` keep the earliest. This search
    // respects letter case; the one for other platforms' words runs on the lowered name.
    if (name.find(platform) != std::string::npos) own = i;
    const std::string lower = ToLower(name);
    bool names_another = false;
    for (std::string_view word : kPlatformWords)
      names_another = names_another || (word != platform && lower.find(word) != std::string::npos);
    if (neutral == kNoArchive && !names_another) neutral = i;
  }
  if (own != kNoArchive) return own;
  if (neutral != kNoArchive) return neutral;
  return first;
}

Version ParseVersion(std::string_view text) {
  Version v;
  size_t pos = 0;
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) pos = 1;
  int count = 0;
  if (ReadNumber(text, pos, v.major)) {
    count = 1;
    // A dot is taken as a separator only with a digit behind it. Otherwise it is stepped over, so
    // that a "-" right after it still starts the suffix: "1.2.-rc1" reads as 1.2 with "rc1".
    if (pos < text.size() && text[pos] == '.' && pos + 1 < text.size() && IsDigit(text[pos + 1])) {
      ++pos;
      ReadNumber(text, pos, v.minor);
      count = 2;
      if (pos < text.size() && text[pos] == '.' && pos + 1 < text.size() &&
          IsDigit(text[pos + 1])) {
        ++pos;
        ReadNumber(text, pos, v.patch);
        count = 3;
        if (pos < text.size() && text[pos] == '.') ++pos;
      } else if (pos < text.size() && text[pos] == '.') {
        ++pos;
      }
    } else if (pos < text.size() && text[pos] == '.') {
      ++pos;
    }
  }
  v.valid = count >= 2;
  if (pos < text.size() && text[pos] == '-') {
    v.has_suffix = true;
    const std::string_view rest = text.substr(pos + 1);
    // Build information from the first "+" on is dropped and plays no part in comparisons. For
    // "1.2-" the suffix is empty but `has_suffix` stays true, so it still ranks below "1.2".
    v.suffix = std::string(rest.substr(0, rest.find('+')));
  }
  return v;
}

bool VersionLess(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major;
  if (a.minor != b.minor) return a.minor < b.minor;
  if (a.patch != b.patch) return a.patch < b.patch;
  // With equal numbers the one with a suffix is older: 1.2.0-rc.1 comes before 1.2.0.
  if (a.has_suffix != b.has_suffix) return a.has_suffix;
  if (!a.has_suffix) return false;
  return SuffixLess(a.suffix, b.suffix);
}

// The returned pointer leads into `releases` and holds only while that list is unchanged.
const Release* UpdateCheck::NewerRelease(const Version& current, bool include_prereleases) const {
  for (const Release& r : releases) {
    if (!include_prereleases && r.prerelease) continue;
    // Returns at the first eligible release whatever the outcome: the ones after it are no newer,
    // so if this one is not newer than `current`, none is.
    return VersionLess(current, r.version) ? &r : nullptr;
  }
  return nullptr;
}

// Matches numbers and suffix exactly and finds pre-releases too. The pointer is bound to the list
// as in NewerRelease.
const Release* UpdateCheck::FindRelease(const Version& version) const {
  for (const Release& r : releases) {
    if (SameVersion(r.version, version)) return &r;
  }
  return nullptr;
}

std::string JsonString(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  // An absent field, null or another type reads as empty, so a release with a missing text does
  // not fail the whole check.
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

UpdateCheck ParseReleaseFeed(std::string_view body) {
  UpdateCheck check;
  if (NestedDeeperThan(body, kFeedNestingLimit)) {
    check.error = "unexpected answer: nested deeper than " + std::to_string(kFeedNestingLimit) + " levels";
    return check;
  }
  // With exceptions turned off, broken JSON gives a discarded value, which is neither object nor
  // array and ends in "unexpected answer" below.
  nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
  // A feed that answers with a single release is treated as a list of one.
  if (root.is_object()) root = nlohmann::json::array({std::move(root)});
  if (!root.is_array()) {
    check.error = "unexpected answer";
    return check;
  }
  // A list holding things, none of them a release object, is no release
  // list: reading it as one would tell the player there is no update.
  if (!root.empty() && std::none_of(root.begin(), root.end(), [](const nlohmann::json& e) { return e.is_object(); })) {
    check.error = "unexpected answer: not a list of releases";
    return check;
  }
  for (const auto& element : root) {
    if (!element.is_object()) continue;
    bool draft = false;
    Release release;
    // One malformed flag fails the whole check: the releases gathered so far are dropped and only
    // the error text is carried over.
    if (!ReadFlag(element, "draft", draft, check.error)) return UpdateCheck{false, false, check.error, {}};
    // Drafts are left before their other fields are read, so a malformed field in one cannot fail
    // the check.
    if (draft) continue;
    if (!ReadFlag(element, "prerelease", release.prerelease, check.error))
      return UpdateCheck{false, false, check.error, {}};
    release.tag = JsonString(element, "tag_name");
    release.version = ParseVersion(release.tag);
    if (!release.version.valid) continue;
    release.name = JsonString(element, "name");
    release.body = JsonString(element, "body");
    release.published_at = JsonString(element, "published_at");
    release.html_url = JsonString(element, "html_url");
    if (const auto assets = element.find("assets"); assets != element.end() && assets->is_array()) {
      if (!ChooseArchive(*assets, release, check.error)) return UpdateCheck{false, false, check.error, {}};
    }
    check.releases.push_back(std::move(release));
  }
  // The arguments are swapped to sort newest first. Releases of equal rank come in no particular
  // order.
  std::sort(check.releases.begin(), check.releases.end(),
            [](const Release& x, const Release& y) { return VersionLess(y.version, x.version); });
  check.ok = true;
  return check;
}

UpdateCheck FetchReleases(const std::string& feed_url, const HttpGetLimits& limits) {
  if (!IsAllowedUpdateUrl(feed_url)) {
    UpdateCheck check;
    check.error = "the update address is refused because it does not use https: " + feed_url;
    return check;
  }
  const HttpResponse answer = HttpGet(feed_url, std::string("application/vnd.github+json"), limits);
  // HttpGet sets the status to 0 when an exchange fails, so this one test covers both that and an
  // answer other than 200. The first brings its own text, the second is shown as, say, "HTTP 404".
  if (answer.status != 200) {
    UpdateCheck check;
    check.rate_limited = answer.rate_limited;
    check.error = !answer.error.empty() ? answer.error : "HTTP " + std::to_string(answer.status);
    return check;
  }
  return ParseReleaseFeed(answer.body);
}

bool IsAllowedUpdateUrl(std::string_view url) {
  const std::string lower = ToLower(url);
  if (lower.rfind("https://", 0) == 0) return lower.size() > 8;
  if (lower.rfind("http://", 0) != 0) return false;
  // Host: after the scheme, up to the first "/", "?" or "#"; no user part.
  std::string_view rest = std::string_view(lower).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // With a user part the text before "@" could read as "localhost" while the real host stands
  // behind it.
  if (rest.find('@') != std::string_view::npos) return false;
  std::string_view host;
  // An IPv6 host contains colons, so the bracketed form must be handled before the port is cut off
  // at the first ":".
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    return host == "::1";
  }
  host = rest.substr(0, rest.find(':'));
  if (host == "localhost") return true;
  uint32_t address = 0;
  // The whole loopback block counts, not just its usual address.
  return os::net::ParseIpv4(host, address) && (address >> 24) == 127;
}

}  // namespace launcher

/*
 * Lists a folder tree depth first and hands each entry to a callback before entering it. Start
 * records the root's identity, then Folder and Entry call each other down the tree. Both return
 * false for an error and for a stop asked for by the callback, so stopped_ is what tells the two
 * apart at the end. chain_ follows the recursion and keeps a linked folder from being entered
 * inside itself.
 */
#include "tree_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace profile_store {
namespace fs = std::filesystem;

namespace {

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId& o) const { return device == o.device && inode == o.inode; }
};

bool IdOf(const fs::path& folder, FolderId& id, std::error_code& ec) {
  // stat follows links, so a link and its target get the same id; the cycle check depends on that.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  id = {st.st_dev, st.st_ino};
  return true;
}

std::string Reason(const fs::path& where, const std::error_code& ec) { return where.string() + ": " + ec.message(); }

class Walker {
 public:
  Walker(const fs::path& root, const std::function<bool(const TreeEntry&)>& visit, std::string& error)
      : root_(root), visit_(visit), error_(error) {}

  // False when the walk broke off (error_ set) or was stopped (stopped_ set).
  bool Folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Fail(folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!Entry(it->path())) return false;
    }
    // An iterator that fails to advance becomes the end iterator, so the loop can finish as if the
    // listing were complete; only ec shows the difference.
    if (ec) return Fail(folder, ec);
    return true;
  }

  bool Start() {
    FolderId id{};
    std::error_code ec;
    if (!IdOf(root_, id, ec)) return Fail(root_, ec);
    chain_.push_back(id);
    return Folder(root_);
  }

  bool stopped() const { return stopped_; }

 private:
  bool Entry(const fs::path& path) {
    TreeEntry entry;
    entry.path = path;
    entry.relative = path.lexically_relative(root_);
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec) return Fail(path, ec);
    entry.type = own.type();
    if (fs::is_symlink(own)) {
      const fs::file_status target = fs::status(path, ec);
      // A dangling link is still reported as an entry; other failures, such as links that point at
      // each other, end the walk.
      if (ec && ec != std::errc::no_such_file_or_directory) return Fail(path, ec);
      entry.type = ec ? fs::file_type::not_found : target.type();
    }
    if (!visit_(entry)) {
      stopped_ = true;
      return false;
    }
    if (entry.type != fs::file_type::directory) return true;
    FolderId id{};
    if (!IdOf(path, id, ec)) return Fail(path, ec);
    // Only the open folders are compared: a link to the root is not entered, while two sibling
    // links to one folder elsewhere are both walked.
    for (const FolderId& up : chain_) {
      if (up == id) return true;  // a link back into the walk: its content is walked already
    }
    chain_.push_back(id);
    const bool ok = Folder(path);
    chain_.pop_back();
    return ok;
  }

  bool Fail(const fs::path& where, const std::error_code& ec) {
    error_ = Reason(where, ec);
    return false;
  }

  const fs::path& root_;
  const std::function<bool(const TreeEntry&)>& visit_;
  std::string& error_;
  std::vector<FolderId> chain_;  // the folders from the root down to the one being listed
  bool stopped_ = false;
};

}  // namespace

bool WalkTree(const fs::path& root, const std::function<bool(const TreeEntry&)>& visit, std::string& error) {
  Walker walker(root, visit, error);
  return walker.Start() || walker.stopped();
}

}  // namespace profile_store

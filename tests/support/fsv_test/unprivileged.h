// Running part of a test as a user whom file modes bind. Tests of folders a
// player cannot read need such a user, but tests (and CI) run as root, who
// reads anything. The body runs in a forked child; as root the child first
// drops to the user "nobody" (group and supplementary groups too), as any
// other user it keeps that user. Its answer comes back as text through a
// pipe. The fixture must be handed to that user (GiveToUnprivileged) so the
// child can work in it.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace fsvtest {

struct UnprivilegedUser {
  uid_t uid;
  gid_t gid;
};

// "nobody" as root (65534 when the name is unknown), else the current user.
inline UnprivilegedUser UnprivilegedUserId() {
  if (::geteuid() != 0) return {::geteuid(), ::getegid()};
  if (const passwd* pw = ::getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

// Gives `root` and everything below it to the unprivileged user (links
// themselves, not their targets). Nothing to do when not root. Returns what
// keeps that user out (empty when nothing does): a folder above `root` that
// others may not enter, as a private TMPDIR would be.
inline std::string GiveToUnprivileged(const std::filesystem::path& root) {
  if (::geteuid() != 0) return {};
  for (std::filesystem::path up = root.parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st {};
    if (::stat(up.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
      return up.string() + " may not be entered by others, so the test's unprivileged user cannot reach its "
             "files: run the tests with TMPDIR set to a folder others may enter";
    if (up == up.root_path()) break;
  }
  const UnprivilegedUser user = UnprivilegedUserId();
  std::error_code ec;
  (void)::lchown(root.c_str(), user.uid, user.gid);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    (void)::lchown(it->path().c_str(), user.uid, user.gid);
  return {};
}

// Runs `body` in a child as the unprivileged user and returns what it
// returned; "<child: ...>" when the child could not drop its rights, died
// or answered nothing.
inline std::string RunUnprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("<child: no pipe: ") + std::strerror(errno) + ">";
  const pid_t child = ::fork();
  if (child < 0) return std::string("<child: no fork: ") + std::strerror(errno) + ">";
  if (child == 0) {
    ::close(fds[0]);
    std::string answer;
    const UnprivilegedUser user = UnprivilegedUserId();
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
      answer = std::string("<child: cannot drop to nobody: ") + std::strerror(errno) + ">";
    else if (::geteuid() == 0 || ::setuid(0) == 0)
      answer = "<child: still root>";
    else
      answer = body();
    size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child: died>";
  return answer;
}

// A folder the unprivileged user cannot list or enter, for as long as the
// object lives (its mode comes back after, so the test can clean up).
class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    ::chmod(path_.c_str(), 0);
  }
  ~LockedFolder() { ::chmod(path_.c_str(), 0755); }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fsvtest

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/base/fd_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace orvane::core {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane::core

namespace orvane::core::detail {

bool write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& temp_prefix,
                       std::string_view text, AtomicWriteError& error, Durability durability) {
  const bool sync = durability == Durability::Synced;
  std::string tmpl = temp_prefix.string() + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = {AtomicStep::Write, std::error_code(errno, std::generic_category())};
    return false;
  }
  const auto fail = [&](AtomicStep step) {
    error = {step, std::error_code(errno, std::generic_category())};
    ::unlink(name.data());
    return false;
  };
  // mkostemp creates 0600; a session or registry is the user's own data, so that mode is kept.
  if (!write_all(fd, text.data(), text.size()) || (sync && ::fsync(fd) != 0)) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail(AtomicStep::Write);
  }
  if (::close(fd) != 0) return fail(AtomicStep::Write);
  if (::rename(name.data(), target.c_str()) != 0) return fail(AtomicStep::Rename);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (!sync) return true;
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename is done; a failed directory sync cannot undo it
    ::close(dfd);
  }
  return true;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& temp_prefix, std::chrono::seconds min_age) {
  std::filesystem::path dir = temp_prefix.parent_path();
  if (dir.empty()) dir = ".";
  const std::string stem = temp_prefix.filename().string() + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name.size() != stem.size() + 6 || name.substr(0, stem.size()) != stem) continue;
    bool suffix_ok = true;
    for (char c : name.substr(stem.size())) {
      suffix_ok = suffix_ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (!suffix_ok) continue;
    struct stat st {};
    // Only plain files, never what a link points to.
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // No age asked: every one goes. A file's time can lie a second past time(), whose clock is
    // coarser than the one that stamps files, and a fresh leftover would then survive.
    if (min_age.count() > 0 && now - st.st_mtime < min_age.count()) continue;
    if (::unlinkat(::dirfd(d), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

FileLock::FileLock(const std::filesystem::path& path) {
  std::error_code ec;
  const bool dir = std::filesystem::is_directory(path, ec);
  const int flags = dir ? (O_RDONLY | O_DIRECTORY | O_CLOEXEC) : (O_RDWR | O_CREAT | O_CLOEXEC);
  fd_ = ::open(path.c_str(), flags, 0600);
  if (fd_ < 0) {
    error_ = std::error_code(errno, std::generic_category());
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = std::error_code(errno, std::generic_category());
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace orvane::core::detail

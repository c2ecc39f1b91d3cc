#include "common/file_io.hpp"
#include "common/fd.hpp"
#include "common/fill.hpp"
#include "common/posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace kr {
namespace {

constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::size_t SUFFIX_LENGTH = 8;
constexpr std::string_view SUFFIX_ALPHABET =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The temporary files this process is filling right now: the clean-up of a
// stale file must never take one from a write still under way on another thread.
class InProgress {
 public:
  // Never destroyed: writes may still run while static objects are torn
  // down at exit (the statistics writer finishing its queue).
  static InProgress& instance() {
    static auto* registry = new InProgress;
    return *registry;
  }
  void add(const std::string& path) {
    std::scoped_lock lock(mutex_);
    paths_.insert(path);
  }
  void remove(const std::string& path) {
    std::scoped_lock lock(mutex_);
    paths_.erase(path);
  }
  bool contains(const std::string& path) {
    std::scoped_lock lock(mutex_);
    return paths_.contains(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Removes the temporary file unless the rename consumed it.
class TempName {
 public:
  explicit TempName(std::filesystem::path path) : path_(std::move(path)) {
    InProgress::instance().add(path_.string());
  }
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (!released_) ::unlink(path_.c_str());
    InProgress::instance().remove(path_.string());
  }
  const std::filesystem::path& path() const { return path_; }
  void release() { released_ = true; }

 private:
  std::filesystem::path path_;
  bool released_ = false;
};

// Drawn from the kernel on every call: an engine's state would be copied
// into a forked child and hand it the names its parent already used. Should
// the kernel refuse, the name is merely predictable; O_EXCL still keeps it ours.
std::string random_suffix() {
  std::array<unsigned char, SUFFIX_LENGTH> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      break;
    }
  }
  std::string suffix(SUFFIX_LENGTH, ' ');
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    suffix[i] = SUFFIX_ALPHABET[bytes[i] % SUFFIX_ALPHABET.size()];
  }
  return suffix;
}

// A symbolic link is replaced through its target, as an in-place rewrite
// would have done, so that links kept by dotfile managers survive.
std::filesystem::path resolve_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::array<char, PATH_MAX> buffer{};
    if (::realpath(path.c_str(), buffer.data()) != nullptr) return buffer.data();
  }
  return path;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// `.<target's name>.tmp-` and exactly eight characters of our alphabet.
bool is_temporary_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + SUFFIX_LENGTH || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (SUFFIX_ALPHABET.find(c) == std::string_view::npos) return false;
  }
  return true;
}

void remove_stale_temporaries_of(const std::filesystem::path& target) {
  const std::filesystem::path dir = folder_of(target);
  const std::string prefix = "." + target.filename().string() + std::string(TEMP_MARK);
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  const int dir_fd = ::dirfd(stream);
  // Unlinking while reading the folder is allowed; a name seen twice or not
  // at all costs only a clean-up that the next write makes up for.
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_of(name, prefix)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (InProgress::instance().contains((dir / name).string())) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(stream);
}

// The fallback for a folder that refuses new files: the target is opened
// without truncation, overwritten from the start and cut to the new length,
// so it never holds less than the new content while the write goes on.
std::expected<void, std::string> rewrite_in_place(const std::filesystem::path& target,
                                                  std::string_view content,
                                                  std::optional<mode_t> fixed_mode) {
  Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(describe_errno(errno));
  if (fixed_mode && ::fchmod(fd.get(), *fixed_mode) != 0) {
    return std::unexpected(describe_errno(errno));
  }
  if (auto written = write_all(fd.get(), content); !written) {
    return std::unexpected(written.error() == 0 ? std::string("failed to write whole buffer")
                                                : describe_errno(written.error()));
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0 || ::fsync(fd.get()) != 0) {
    return std::unexpected(describe_errno(errno));
  }
  if (const int error = fd.close_checked(); error != 0) {
    return std::unexpected(describe_errno(error));
  }
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  // Best effort: the rename already happened; some file systems refuse to
  // sync a directory.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

std::expected<void, int> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  }
  return {};
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(describe_errno(errno));
  std::string content;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(describe_errno(errno));
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

bool may_rewrite_in_place(int create_error, bool target_exists) {
  // EACCES/EPERM on creating a file name the folder's permissions (or a
  // security module); a read-only file system (EROFS), a full disk or a
  // missing folder would fail the in-place rewrite just the same, so their
  // texts stay as they are.
  return target_exists && (create_error == EACCES || create_error == EPERM);
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  remove_stale_temporaries_of(resolve_target(path));
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content, FileMode mode,
                                                       Durability durability) {
  const std::filesystem::path target = resolve_target(path);
  const std::filesystem::path dir = folder_of(target);

  // Permissions the finished file must have; none means "as created".
  std::optional<mode_t> final_mode;
  mode_t create_mode = 0600;
  bool target_exists = false;
  if (mode != FileMode::KeepExisting) {
    final_mode = mode == FileMode::OwnerOnly ? 0600 : 0644;
    target_exists = path_exists(target);
  } else {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      final_mode = st.st_mode & 07777;
      target_exists = true;
    } else {
      create_mode = 0666;  // the umask applies, as for any new file
    }
  }

  // O_EXCL guarantees the name is ours alone; a clash with another writer's
  // temporary file just draws a new name.
  std::optional<TempName> temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    auto candidate =
        dir / fill(".{}{}{}", {target.filename().string(), TEMP_MARK, random_suffix()});
    raw = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw >= 0) {
      temp.emplace(std::move(candidate));
    } else if (errno != EEXIST) {
      const int error = errno;
      if (may_rewrite_in_place(error, target_exists)) {
        return rewrite_in_place(target, content,
                                mode == FileMode::KeepExisting ? std::nullopt : final_mode);
      }
      return std::unexpected(describe_errno(error));
    }
  }
  if (raw < 0) return std::unexpected(describe_errno(EEXIST));
  Fd fd(raw);

  if (final_mode && ::fchmod(fd.get(), *final_mode) != 0) {
    return std::unexpected(describe_errno(errno));
  }
  if (auto written = write_all(fd.get(), content); !written) {
    return std::unexpected(written.error() == 0 ? std::string("failed to write whole buffer")
                                                : describe_errno(written.error()));
  }
  // The file is new, so its length is part of what fdatasync writes; only
  // its times are left out.
  if (::fdatasync(fd.get()) != 0) return std::unexpected(describe_errno(errno));
  if (const int error = fd.close_checked(); error != 0) {
    return std::unexpected(describe_errno(error));
  }
  if (::rename(temp->path().c_str(), target.c_str()) != 0) {
    return std::unexpected(describe_errno(errno));
  }
  temp->release();
  if (durability == Durability::ContentAndName) sync_directory(dir);
  // A write killed before its rename left its file behind; the first write
  // that gets through takes such files away.
  remove_stale_temporaries_of(target);
  return {};
}

}  // namespace kr

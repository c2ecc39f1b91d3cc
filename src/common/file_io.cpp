#include "common/file_io.hpp"
#include "common/fd.hpp"
#include "common/fill.hpp"
#include "common/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>

namespace kr {
namespace {

// Removes the temporary file unless the rename consumed it.
class TempName {
 public:
  explicit TempName(std::filesystem::path path) : path_(std::move(path)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() {
    if (!released_) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  void release() { released_ = true; }

 private:
  std::filesystem::path path_;
  bool released_ = false;
};

std::string random_suffix() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr std::string_view ALPHABET =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
  std::string suffix(8, ' ');
  for (auto& c : suffix) c = ALPHABET[pick(engine)];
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

void sync_directory(const std::filesystem::path& dir) {
  // Best effort: the rename already happened; some file systems refuse to
  // sync a directory.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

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

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content, FileMode mode) {
  const std::filesystem::path target = resolve_target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  // Permissions the finished file must have; none means "as created".
  std::optional<mode_t> final_mode;
  mode_t create_mode = 0600;
  if (mode == FileMode::OwnerOnly) {
    final_mode = 0600;
  } else {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      final_mode = st.st_mode & 07777;
    } else {
      create_mode = 0666;  // the umask applies, as for any new file
    }
  }

  // O_EXCL guarantees the name is ours alone; a clash with another writer's
  // temporary file just draws a new name.
  std::optional<TempName> temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    auto candidate = dir / fill(".{}.tmp-{}", {target.filename().string(), random_suffix()});
    raw = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (raw >= 0) {
      temp.emplace(std::move(candidate));
    } else if (errno != EEXIST) {
      return std::unexpected(describe_errno(errno));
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
  if (::fsync(fd.get()) != 0) return std::unexpected(describe_errno(errno));
  if (const int error = fd.close_checked(); error != 0) {
    return std::unexpected(describe_errno(error));
  }
  if (::rename(temp->path().c_str(), target.c_str()) != 0) {
    return std::unexpected(describe_errno(errno));
  }
  temp->release();
  sync_directory(dir);
  return {};
}

}  // namespace kr

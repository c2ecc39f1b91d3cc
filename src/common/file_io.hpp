#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kr {

// Which permissions a rewritten file ends up with.
enum class FileMode {
  // 0600 whatever the umask; the file never exists with wider permissions,
  // not even for a moment (it may hold secrets).
  OwnerOnly,
  // 0644 whatever the umask: readable by all, written by the owner alone
  // (for a file another program reads and obeys, such as a login entry).
  OwnerWritable,
  // The permissions of the file being replaced; 0666 less the umask for a
  // new file.
  KeepExisting,
};

// How far a finished write is made to outlast a power cut. Either way a
// crash of the program itself loses nothing, and a power cut never leaves a
// half-written or empty file: the content is on the disk before the rename.
enum class Durability {
  // The rename is also flushed: after a power cut the new content is there.
  ContentAndName,
  // The rename is left to the file system's next commit (seconds later); a
  // power cut before it brings back the previous whole file. For a file
  // rewritten every minute for days, where flushing the folder as well
  // doubles the waits on the disk for little gain.
  Content,
};

// Makes every missing folder of `folder` with mode 0700 (a folder that
// exists keeps its mode); the error is the errno of the failure.
std::expected<void, int> make_private_folders(const std::filesystem::path& folder);

// True when stat() succeeds on the path (it names something, and every
// directory on the way may be searched).
bool path_exists(const std::filesystem::path& path);

// The whole content of a file; the error is the system's description.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file by `content` so that readers and a crash see either the
// old or the new content, never a mix: the text goes to a fresh temporary
// file `.<name>.tmp-XXXXXXXX` in the same directory, is flushed to disk and
// then renamed over the target, the rename flushed as `durability` says. On failure the old file is
// untouched, no temporary file remains, and the error is the system's description of the cause.
// After a successful rename, temporary files that earlier, killed writes of the same target left
// behind are removed.
//
// One exception: a folder we may not create files in (a read-only home)
// holding a file we may write. Then the file is rewritten in place, which a
// crash can leave half-written, but which is the only way to save at all.
std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& path, std::string_view content, FileMode mode,
    Durability durability = Durability::ContentAndName);

// Whether a temporary file that could not be created (with `create_error` as
// errno) leaves rewriting the existing target in place as the way out: only
// when the folder refuses new files to us, not for any other fault.
bool may_rewrite_in_place(int create_error, bool target_exists);

// Removes the temporary files that killed writes of `path` left behind: only
// names of exactly our pattern for that target, regular files owned by our
// user, and none that a write in this process is still filling. Best effort.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace kr

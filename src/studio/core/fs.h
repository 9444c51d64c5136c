#pragma once
// File helpers shared by every store: whole-file reads and crash-safe replacement.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

class UniqueFd;

Result<std::string> ReadFile(const std::filesystem::path& path);

// Writes the data to a temporary file in the same folder, flushes it, gives it `mode`, and renames
// it over `path`, so a reader sees the old or the new content, never a torn file. The folder is
// synced too so the rename survives a power cut. The temporary name is hidden and names its
// writer's process; the first write into a folder removes those of writers that are gone.
Result<> WriteFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);
// The same through a temporary name the caller chose (a hidden one, say, for folders that are
// listed); the caller makes sure no two writers share it.
// With `replaced`, the file that was at `path` is handed back open: its space is given back when
// that descriptor closes rather than during the rename, which on some file systems waits for the
// journal.
Result<> ReplaceFile(const std::filesystem::path& tmp, const std::filesystem::path& path, std::string_view data,
                     unsigned mode = 0600, UniqueFd* replaced = nullptr);

// Creates the folder and its missing parents with `mode`; an existing folder is fine.
Result<> MakeDirs(const std::filesystem::path& path, unsigned mode = 0700);

// Renames without ever replacing an entry at `to`: 0, or the errno (EEXIST when `to` exists).
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Size and modification time: a file's version as far as the caches are concerned. Only regular
// files (links followed) have one: a pipe or a device would hold whoever reads it.
struct FileStamp {
    int64_t size = 0;
    int64_t mtimeNanos = 0;  // since 1970-01-01 UTC
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const std::filesystem::path& path);

// A regular file (links followed); false for anything else and when it cannot be looked at.
bool IsFile(const std::filesystem::path& path);

// Home folder from $HOME, else the password database; empty when neither is known.
std::filesystem::path HomeDir();

}  // namespace studio

#pragma once
// The small naming operations every producer of project files uses.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

// Lower case, accents stripped, every other run of characters outside a-z0-9 as one "-", at most
// 48 bytes, no "-" at either end. May be empty.
std::string Slug(std::string_view text);

// The folder joined with the slugged stem and the lower-cased extension of `name` ("fichier" when
// the stem slugs to nothing), with "-2", "-3" … added until no entry of that name exists. Nothing
// is created, so two callers may get the same answer: use ReservePath when that matters.
std::filesystem::path UniquePath(const std::filesystem::path& folder, std::string_view name);

// Like UniquePath, but creates the file exclusively (empty, mode 0644 before the umask) so that
// the name is ours; a name taken meanwhile by someone else moves on to the next one.
Result<std::filesystem::path> ReservePath(const std::filesystem::path& folder, std::string_view name);

// The free names of one folder for one request that saves many files: it remembers, for each
// name asked for, where its search stopped, so n files of one name cost n checks in all rather
// than one search from the start for each. Names are only proposed; the caller takes one with an
// exclusive create or rename, and asks again when someone else was quicker.
class FreeNames {
  public:
    explicit FreeNames(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The next candidate for `name` as UniquePath forms it, never one this object gave before.
    std::filesystem::path Next(std::string_view name);

  private:
    std::filesystem::path folder_;
    std::map<std::string, int> next_;  // slugged name with extension → the suffix to try next
};

// The prefix and the current Unix time in nanoseconds modulo 2^40 in lower-case hexadecimal.
// Successive calls in one process never return the same value.
std::string NewID(std::string_view prefix);

// "image", "video", "audio", "document" or "other", from the extension.
std::string_view KindOf(std::string_view path);

// The extension of the last path element, from its last "." (dot included), as written.
std::string_view Extension(std::string_view path);

}  // namespace studio

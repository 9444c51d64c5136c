/*
 * Turns free text into file names not yet in use in a folder, makes ids, and sorts paths into
 * kinds by extension. A requested name is split at its extension, the stem goes through Slug, and
 * FreeNames::Next probes the folder for the first suffix without an entry. UniquePath starts that
 * search afresh on each call, while ReservePath repeats UniquePath until an exclusive create
 * succeeds, so of these only ReservePath leaves a file on disk.
 */
#include "studio/projects/naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "studio/core/fd.h"
#include "studio/core/unicode.h"

namespace studio {
namespace {

bool isSlugChar(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// lstat does not follow links, so a dangling symlink counts as taken. Every lstat failure, a
// missing folder included, reads as free.
bool entryExists(const std::filesystem::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string Slug(std::string_view text) {
    std::string out;
    bool pendingDash = false;  // a run of other characters since the last kept one
    auto keep = [&](int32_t c) {
        if (!isSlugChar(c)) {
            pendingDash = true;
            return;
        }
        // The dash waits for the next kept character, so runs at either end write none.
        if (pendingDash && !out.empty()) out += '-';
        pendingDash = false;
        out += static_cast<char>(c);
    };
    for (int32_t c : UnaccentedLower(text)) keep(c);
    // Kept characters are ASCII, so a cut at byte 48 splits none, but it can land just after a
    // dash.
    if (out.size() > 48) {
        out.resize(48);
        while (!out.empty() && out.back() == '-') out.pop_back();
    }
    return out;
}

std::string_view Extension(std::string_view path) {
    // Testing before the decrement covers index 0 and an empty path without wrapping the unsigned
    // index.
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') break;
        if (path[i] == '.') return path.substr(i);
    }
    return {};
}

std::filesystem::path UniquePath(const std::filesystem::path& folder, std::string_view name) {
    return FreeNames(folder).Next(name);
}

std::filesystem::path FreeNames::Next(std::string_view name) {
    std::string_view ext = Extension(name);
    // A slash in the stem is slugged like punctuation: "a/b/../c.png" gives "a-b-c" and stays
    // inside the folder.
    std::string base = Slug(name.substr(0, name.size() - ext.size()));
    if (base.empty()) base = "fichier";
    std::string lowExt = LowerText(ext);
    // A NUL would make the name the file system sees differ from the one recorded.
    std::erase(lowExt, '\0');
    // The key is built after slugging, so "Clip.MP4" and "clip.mp4" share one counter.
    int& n = next_[base + lowExt];  // 0 and 1 both mean the name without a suffix
    auto candidate = [&] { return folder_ / (n <= 1 ? base + lowExt : base + "-" + std::to_string(n) + lowExt); };
    if (n == 0) n = 1;
    while (entryExists(candidate())) n = n == 1 ? 2 : n + 1;
    auto out = candidate();
    // Steps past the name just given, so it is not proposed again even if unused.
    n = n == 1 ? 2 : n + 1;
    return out;
}

Result<std::filesystem::path> ReservePath(const std::filesystem::path& folder, std::string_view name) {
    // Each lost race means another entry now exists, so UniquePath moves on; the bound only guards
    // against a file system that keeps refusing a name lstat cannot see.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto p = UniquePath(folder, name);
        // O_EXCL makes the test and the creation one step, so one of several racing callers wins.
        if (OpenFd(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) return p;
        if (errno != EEXIST) return Fail(SysError("open", p.string(), errno));
    }
    return Fail(SysError("open", (folder / name).string(), EEXIST));
}

std::string NewID(std::string_view prefix) {
    static std::atomic<uint64_t> last{0};
    auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Two calls within one clock tick would otherwise name two things alike.
    uint64_t prev = last.load();
    uint64_t v;
    do {
        // A failed exchange reloads prev, so v is worked out again: with now and prev both 100, v
        // is 101.
        v = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, v));
    // The low 40 bits give at most ten hex digits, without padding.
    return fmt::format("{}{:x}", prefix, v & ((uint64_t{1} << 40) - 1));
}

std::string_view KindOf(std::string_view path) {
    struct Entry {
        std::string_view ext, kind;
    };
    static constexpr Entry table[] = {
        {".png", "image"},    {".jpg", "image"},    {".jpeg", "image"},    {".webp", "image"},
        {".heic", "image"},   {".mp4", "video"},    {".mov", "video"},     {".webm", "video"},
        {".m4v", "video"},    {".mkv", "video"},    {".mp3", "audio"},     {".wav", "audio"},
        {".m4a", "audio"},    {".aac", "audio"},    {".flac", "audio"},    {".ogg", "audio"},
        {".pdf", "document"}, {".md", "document"},  {".txt", "document"},  {".docx", "document"},
        {".doc", "document"}, {".rtf", "document"}, {".odt", "document"},  {".html", "document"},
        {".htm", "document"}, {".csv", "document"}, {".json", "document"}, {".yaml", "document"},
        {".yml", "document"}, {".srt", "document"}, {".vtt", "document"},
    };
    std::string_view ext = Extension(path);
    if (ext.empty() || ext.size() > 8) return "other";
    std::string low = LowerText(ext);
    for (auto& e : table)
        if (e.ext == low) return e.kind;
    return "other";
}

}  // namespace studio

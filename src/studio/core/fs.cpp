/*
 * Reads whole files, replaces files so that the old content stays until the new is complete, and
 * answers small questions about paths. WriteFileAtomic makes up a temporary name and hands it to
 * ReplaceFile, which writes, syncs and renames. Once that has succeeded, removeDeadTemps clears
 * the same folder of files whose names tmpWriter traces to a process that is gone. The name built
 * in WriteFileAtomic and the pattern tmpWriter reads must therefore change together.
 */
#include "studio/core/fs.h"

#include "studio/core/fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

namespace studio {
namespace fsys = std::filesystem;

Result<std::string> ReadFile(const fsys::path& path) {
    UniqueFd fd = OpenFd(path.c_str(), O_RDONLY);
    if (!fd) return Fail(SysError("open", path.string(), errno));
    return ReadAll(fd.Get(), path.string());
}

namespace {

constexpr std::string_view kTmpMark = ".tmp-";

// The writer of a temporary name ".<name>.tmp-<pid>-<n>", 0 for any other name.
pid_t tmpWriter(std::string_view name) {
    // The last mark counts, because the target's own name may contain one: ".a.tmp-1.tmp-42-0"
    // belongs to process 42.
    auto at = name.rfind(kTmpMark);
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at == 0) return 0;
    std::string_view rest = name.substr(at + kTmpMark.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // The number must stop at a dash: ".doc.json.tmp-412-3" yields 412 with "3" left to check,
    // while ".doc.json.tmp-x-1" has no number to read and yields 0.
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-') return 0;
    for (const char* c = end + 1; c < rest.data() + rest.size(); ++c)
        if (*c < '0' || *c > '9') return 0;
    return end + 1 < rest.data() + rest.size() ? pid : 0;
}

// Removes the temporary files of writers that are gone (killed between writing and renaming),
// once per folder and process: they come from earlier runs, so the first write is enough.
void removeDeadTemps(const fsys::path& dir) {
    static std::mutex mu;
    static pid_t sweptBy = 0;  // a forked child sweeps again
    static std::set<std::string> swept;
    {
        std::lock_guard lock(mu);
        // A fork copies the set along with the rest of memory, so a changed process id empties it.
        if (sweptBy != ::getpid()) swept.clear(), sweptBy = ::getpid();
        if (!swept.insert(dir.native()).second) return;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = tmpWriter(e->d_name);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
        // is gone; EPERM means it runs under another user, so its file stays. Zero and negative
        // ids are kept out because kill takes them for process groups.
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

Result<> WriteFileAtomic(const fsys::path& path, std::string_view data, unsigned mode) {
    // The process id separates processes; the counter separates threads and repeated writes within
    // one.
    static std::atomic<unsigned> counter{0};
    // Hidden, so that one left by a crash is never listed beside the user's files.
    fsys::path tmp = path.parent_path() /
                     fmt::format(".{}{}{}-{}", path.filename().string(), kTmpMark, ::getpid(), counter.fetch_add(1));
    TRY(ReplaceFile(tmp, path, data, mode));
    removeDeadTemps(path.parent_path());
    return {};
}

Result<> ReplaceFile(const fsys::path& tmp, const fsys::path& path, std::string_view data, unsigned mode,
                     UniqueFd* replaced) {
    UniqueFd fd = OpenFd(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!fd) return Fail(SysError("open", tmp.string(), errno));
    auto written = [&]() -> Result<> {
        TRY(WriteAll(fd.Get(), data, path.string()));
        // The mode given to open is cut by the umask (0666 under 022 gives 0644) and ignored if
        // the temporary file already existed, so it is set again here.
        if (::fchmod(fd.Get(), mode) != 0) return Fail(SysError("chmod", path.string(), errno));
        // Must come before the rename: otherwise a power cut could leave the new name on content
        // that never reached the disk.
        if (::fsync(fd.Get()) != 0) return Fail(SysError("sync", path.string(), errno));
        TRY(fd.Close(path.string()));
        // Has to happen before the rename, while the path still leads to the old file.
        if (replaced) *replaced = OpenFd(path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (::rename(tmp.c_str(), path.c_str()) != 0) return Fail(SysError("rename", path.string(), errno));
        return {};
    }();
    if (!written) {
        fd.Reset();
        ::unlink(tmp.c_str());
        return written;
    }
    // The folder too, so the rename survives a power cut.
    auto dir = path.parent_path();
    if (UniqueFd dfd = OpenFd(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY)) ::fsync(dfd.Get());
    return {};
}

Result<> MakeDirs(const fsys::path& path, unsigned mode) {
    if (path.empty()) return {};
    std::error_code ec;
    if (fsys::is_directory(path, ec)) return {};
    // The root is its own parent, so the second test ends the recursion there.
    if (auto parent = path.parent_path(); !parent.empty() && parent != path) TRY(MakeDirs(parent, mode));
    // EEXIST is accepted because another process may create the folder after the check above.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", path.string(), errno));
    return {};
}

int RenameNoReplace(const fsys::path& from, const fsys::path& to) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean the exclusive form is not supported here; any other, EEXIST included,
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#elif defined(__APPLE__)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
    if (errno != ENOTSUP) return errno;
#endif
    // A file system without the exclusive form: check, then rename.
    struct stat st;
    // lstat does not follow links, so even a dangling link at the target counts as taken.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool IsFile(const fsys::path& path) {
    std::error_code ec;
    return fsys::is_regular_file(path, ec);
}

fsys::path HomeDir() {
    // A HOME that is set but empty is treated as unset.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::optional<FileStamp> StampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
#ifdef __APPLE__
    const auto& m = st.st_mtimespec;
#else
    const auto& m = st.st_mtim;
#endif
    return FileStamp{static_cast<int64_t>(st.st_size), static_cast<int64_t>(m.tv_sec) * 1'000'000'000 + m.tv_nsec};
}

}  // namespace studio

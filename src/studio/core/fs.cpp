#include "studio/core/fs.h"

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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SysError("open", path.string(), errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Fail(SysError("read", path.string(), e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

constexpr std::string_view kTmpMark = ".tmp-";

// The writer of a temporary name ".<name>.tmp-<pid>-<n>", 0 for any other name.
pid_t tmpWriter(std::string_view name) {
    auto at = name.rfind(kTmpMark);
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at == 0) return 0;
    std::string_view rest = name.substr(at + kTmpMark.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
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
        if (sweptBy != ::getpid()) swept.clear(), sweptBy = ::getpid();
        if (!swept.insert(dir.native()).second) return;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = tmpWriter(e->d_name);
        if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

Result<> WriteFileAtomic(const fsys::path& path, std::string_view data, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    // Hidden, so that one left by a crash is never listed beside the user's files.
    fsys::path tmp = path.parent_path() /
                     fmt::format(".{}{}{}-{}", path.filename().string(), kTmpMark, ::getpid(), counter.fetch_add(1));
    TRY(ReplaceFile(tmp, path, data, mode));
    removeDeadTemps(path.parent_path());
    return {};
}

Result<> ReplaceFile(const fsys::path& tmp, const fsys::path& path, std::string_view data, unsigned mode) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Fail(SysError("open", tmp.string(), errno));
    auto failWith = [&](std::string_view op, int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Fail(SysError(op, path.string(), e));
    };
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWith("write", errno);
        }
        off += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return failWith("chmod", errno);
    if (::fsync(fd) != 0) return failWith("sync", errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Fail(SysError("close", path.string(), e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Fail(SysError("rename", path.string(), e));
    }
    // The folder too, so the rename survives a power cut.
    auto dir = path.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<> MakeDirs(const fsys::path& path, unsigned mode) {
    if (path.empty()) return {};
    std::error_code ec;
    if (fsys::is_directory(path, ec)) return {};
    if (auto parent = path.parent_path(); !parent.empty() && parent != path) TRY(MakeDirs(parent, mode));
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(SysError("mkdir", path.string(), errno));
    return {};
}

int RenameNoReplace(const fsys::path& from, const fsys::path& to) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#elif defined(__APPLE__)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
    if (errno != ENOTSUP) return errno;
#endif
    // A file system without the exclusive form: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

fsys::path HomeDir() {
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

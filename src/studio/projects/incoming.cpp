#include "studio/projects/incoming.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "studio/core/fs.h"
#include "studio/projects/naming.h"
#include "studio/projects/project.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace {

// ".incoming-<pid>-<unique>.part": the writer's process id tells a leftover from a file that
// another running studio is still writing.
constexpr std::string_view kPrefix = ".incoming-";
constexpr std::string_view kSuffix = ".part";

std::string hiddenName() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t salt = std::random_device{}();
    return fmt::format("{}{}-{:x}{:x}{}", kPrefix, ::getpid(), salt, counter.fetch_add(1), kSuffix);
}

// The writer's process id of an incoming name, 0 when there is none.
pid_t writerOf(std::string_view name) {
    if (!IsIncomingName(name)) return 0;
    name.remove_prefix(kPrefix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return ec == std::errc() && end < name.data() + name.size() && *end == '-' ? pid : 0;
}

constexpr std::string_view kScratch = "~scratch-";

// The writer's process id of a scratch name, 0 when there is none.
pid_t scratchWriterOf(std::string_view name) {
    size_t at = name.rfind(kScratch);
    if (!name.starts_with('.') || at == std::string_view::npos) return 0;
    std::string_view rest = name.substr(at + kScratch.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-') return 0;
    return rest.find('~') != std::string_view::npos ? pid : 0;
}

// A process that has ended but that its parent has not reaped yet still answers kill(pid, 0):
// it writes nothing any more.
bool isZombie(pid_t pid) {
#ifdef __linux__
    UniqueFd fd = OpenFd(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY);
    if (!fd) return false;
    char buf[256];
    ssize_t n = ReadSome(fd.Get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string_view stat(buf, static_cast<size_t>(n));
    size_t close = stat.rfind(')');  // the command name may hold anything, a ')' too
    return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
#else
    (void)pid;
    return false;
#endif
}

bool writerGone(pid_t pid) {
    if (pid <= 0) return true;
    if (pid == ::getpid()) return false;
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    return isZombie(pid);
}

// The claimer of a reservation marker, 0 when it names none (a marker from before they did).
pid_t claimerOf(int dir, const char* marker) {
    UniqueFd fd(::openat(dir, marker, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return 0;
    char buf[32];
    ssize_t n = ReadSome(fd.Get(), buf, sizeof buf);
    pid_t pid = 0;
    if (n <= 0) return 0;
    auto [end, ec] = std::from_chars(buf, buf + n, pid);
    return ec == std::errc() && end == buf + n ? pid : 0;
}

// A claim whose claimer is gone: the marker goes, with the claimed file when it is still empty
// and the hidden part an engine was writing for it under the name parts had before they named
// their writer (".<name>.part<ext>"; a part named for its writer goes as any scratch file).
int removeDeadClaim(int dir, const char* marker) {
    std::string name = ReservedName(marker);
    pid_t pid = claimerOf(dir, marker);
    if (name.empty() || pid <= 0 || !writerGone(pid)) return 0;
    int removed = 0;
    std::string part = "." + name + ".part" + std::filesystem::path(name).extension().string();
    if (::unlinkat(dir, part.c_str(), 0) == 0) ++removed;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        ::unlinkat(dir, name.c_str(), 0) == 0)
        ++removed;
    if (::unlinkat(dir, marker, 0) == 0) ++removed;
    return removed;
}

}  // namespace

bool IsIncomingName(std::string_view name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

Result<std::unique_ptr<IncomingFile>> IncomingFile::Create(const std::filesystem::path& folder) {
    for (int attempt = 0;; ++attempt) {
        auto tmp = folder / hiddenName();
        if (UniqueFd fd = OpenFd(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644))
            return std::unique_ptr<IncomingFile>(new IncomingFile(std::move(tmp), std::move(fd)));
        if (errno != EEXIST || attempt >= 10) return Fail(SysError("open", tmp.string(), errno));
    }
}

IncomingFile::~IncomingFile() {
    fd_.Reset();
    if (!done_) ::unlink(tmp_.c_str());
}

Result<std::filesystem::path> IncomingFile::Commit(FreeNames& names, std::string_view name) {
    UniqueFd fd = std::move(fd_);
    // On the disk before it gets its name: an upload acknowledged is whole after a power cut too.
    if (fd && ::fdatasync(fd.Get()) != 0) return Fail(SysError("sync", tmp_.string(), errno));
    TRY(fd.Close(tmp_.string()));
    // Each lost race means an entry now exists under that name, so the next one is tried; the
    // bound only guards against a file system that keeps refusing.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto to = names.Next(name);
        int err = RenameNoReplace(tmp_, to);
        if (err == 0) {
            done_ = true;
            if (UniqueFd dir = OpenFd(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY))
                ::fsync(dir.Get());  // and the name with it
            return to;
        }
        if (err != EEXIST) return Fail(SysError("rename", to.string(), err));
    }
    return Fail(SysError("rename", tmp_.string(), EEXIST));
}

std::filesystem::path ScratchPath(const std::filesystem::path& target, std::string_view ext) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t salt = std::random_device{}();
    return target.parent_path() / fmt::format(".{}{}{}-{:x}{:x}~{}", target.filename().string(), kScratch, ::getpid(),
                                              salt, counter.fetch_add(1), ext);
}

bool IsScratchName(std::string_view name) { return scratchWriterOf(name) > 0; }

namespace {

// A scratch entry whose writer is gone: a file, or a folder with what it holds.
int removeScratch(int dir, const char* name, bool isDir) {
    if (!IsScratchName(name) || !writerGone(scratchWriterOf(name))) return 0;
    if (!isDir) return ::unlinkat(dir, name, 0) == 0 ? 1 : 0;
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int removed = 0;
    if (DIR* d = fd ? ::fdopendir(fd.Get()) : nullptr) {
        fd.Release();
        std::vector<std::string> inside;
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                inside.emplace_back(e->d_name);
        for (auto& n : inside) removed += ::unlinkat(::dirfd(d), n.c_str(), 0) == 0;  // the tools write files only
        ::closedir(d);
    }
    return removed + (::unlinkat(dir, name, AT_REMOVEDIR) == 0);
}

// One folder of a project and, unless `depth` is spent, the folders in it (links not followed).
int sweep(int parent, const char* name, int depth) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return 0;
    DIR* d = ::fdopendir(fd.Get());
    if (!d) return 0;
    fd.Release();  // the stream's now
    int removed = 0;
    std::vector<std::string> claims, folders;  // handled after the walk, which they change
    std::vector<std::pair<std::string, bool>> scratch;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool isDir = S_ISDIR(st.st_mode);
        if (IsScratchName(n)) {
            scratch.emplace_back(n, isDir);
        } else if (isDir) {
            folders.emplace_back(n);
        } else if (!ReservedName(n).empty()) {
            claims.emplace_back(n);
        } else if (IsIncomingName(n) && writerGone(writerOf(n)) && ::unlinkat(::dirfd(d), e->d_name, 0) == 0) {
            ++removed;
        }
    }
    for (auto& c : claims) removed += removeDeadClaim(::dirfd(d), c.c_str());
    for (auto& [n, isDir] : scratch) removed += removeScratch(::dirfd(d), n.c_str(), isDir);
    if (depth > 0)
        for (auto& f : folders) removed += sweep(::dirfd(d), f.c_str(), depth - 1);
    ::closedir(d);
    return removed;
}

}  // namespace

int RemoveIncomingLeftovers(const std::filesystem::path& root) {
    int removed = 0;
    DIR* projects = ::opendir(root.c_str());
    if (!projects) return 0;
    std::vector<std::string> names;
    while (dirent* p = ::readdir(projects))
        if (p->d_name[0] != '.') names.emplace_back(p->d_name);
    // Deep enough for any folder a director makes; a project is not a place for endless trees.
    for (auto& n : names) removed += sweep(::dirfd(projects), n.c_str(), 16);
    ::closedir(projects);
    return removed;
}

int RemoveScratchLeftovers(const std::filesystem::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    std::vector<std::pair<std::string, bool>> scratch;
    while (dirent* e = ::readdir(d)) {
        struct stat st;
        if (IsScratchName(e->d_name) && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            scratch.emplace_back(e->d_name, S_ISDIR(st.st_mode));
    }
    int removed = 0;
    for (auto& [n, isDir] : scratch) removed += removeScratch(::dirfd(d), n.c_str(), isDir);
    ::closedir(d);
    return removed;
}

}  // namespace studio

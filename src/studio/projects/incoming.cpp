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

bool writerGone(pid_t pid) {
    if (pid <= 0) return true;
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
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
// and the hidden part an engine was writing for it (".<name>.part<ext>", as media writes it).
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

int RemoveIncomingLeftovers(const std::filesystem::path& root) {
    int removed = 0;
    DIR* projects = ::opendir(root.c_str());
    if (!projects) return 0;
    while (dirent* p = ::readdir(projects)) {
        if (p->d_name[0] == '.') continue;
        for (auto folder : kStandardFolders) {
            // A linked folder is not entered: what lies behind it is not the project's.
            auto dir = root / p->d_name / std::string(folder);
            UniqueFd fd = OpenFd(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (!fd) continue;
            DIR* d = ::fdopendir(fd.Get());
            if (!d) continue;
            fd.Release();  // the stream's now
            std::vector<std::string> claims;  // handled after the walk, which they change
            while (dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (!ReservedName(name).empty()) claims.emplace_back(name);
                if (!IsIncomingName(name) || !writerGone(writerOf(name))) continue;
                if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
            }
            for (auto& c : claims) removed += removeDeadClaim(::dirfd(d), c.c_str());
            ::closedir(d);
        }
    }
    ::closedir(projects);
    return removed;
}

}  // namespace studio

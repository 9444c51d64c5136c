#include "studio/projects/folder_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "studio/projects/document_stamp.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace {

// Notifications say nothing of changes made on another machine to a shared folder, nor of a file
// written through a hard link elsewhere: everything is read again now and then.
constexpr int64_t kRereadEveryNs = int64_t{30} * 1'000'000'000;

// Bounds the watches one tree holds (they count against a per-user limit that other programs
// share); folders past it are read at every listing.
constexpr size_t kMaxWatches = 1024;

constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderCache::FolderCache(std::filesystem::path base) : base_(std::move(base)) { reset(); }

FolderCache::~FolderCache() = default;

void FolderCache::reset() {
    ++version_;
    views_.clear();
    folders_.clear();
    watches_.clear();
    resetAt_ = NowNanos();
    notify_.Reset();
    broken_ = !notify_.Ok();
}

uint64_t FolderCache::Begin() {
    ++listing_;
    if (NowNanos() - resetAt_ > kRereadEveryNs) {
        reset();
        return listing_;
    }
    if (!notify_.Ok()) return listing_;
    bool intact = notify_.Drain([&](const FolderWatch::Event& e) {
        auto it = watches_.find(e.wd);
        if (it == watches_.end()) return true;
        if (folders_.erase(it->second)) ++version_;
        if (e.mask & IN_IGNORED) watches_.erase(it);
        return true;
    });
    if (!intact) reset();  // events were lost: nothing kept can be trusted
    return listing_;
}

FolderCache::Folder* FolderCache::Find(const std::string& rel, ino_t ino) {
    auto it = folders_.find(rel);
    if (it == folders_.end()) return nullptr;
    if (it->second.ino != ino) {
        // Another folder under the same name: the kept one is of no use.
        forget(it);
        return nullptr;
    }
    it->second.seen = listing_;
    return &it->second;
}

int FolderCache::Watch(const std::string& rel, int fd) {
    if (broken_ || !notify_.Ok() || watches_.size() >= kMaxWatches) return -1;
    // Through the open descriptor, so the folder watched is the one about to be read.
    int wd = notify_.Add("/proc/self/fd/" + std::to_string(fd), kEvents);
    if (wd < 0) {
        if (notify_.Exhausted()) broken_ = true;
        return -1;
    }
    watches_[wd] = rel;
    return wd;
}

FolderCache::Folder* FolderCache::Keep(const std::string& rel, int wd, Folder folder) {
    ++version_;
    folder.seen = listing_;
    folder.wd = wd;
    auto& kept = folders_[rel];
    kept = std::move(folder);
    return &kept;
}

void FolderCache::forget(std::map<std::string, Folder>::iterator it) {
    ++version_;
    auto w = watches_.find(it->second.wd);
    if (w != watches_.end() && w->second == it->first) {
        notify_.Remove(it->second.wd);
        watches_.erase(w);
    }
    folders_.erase(it);
}

FolderCache::Folder FolderCache::Read(int fd) {
    Folder f;
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    DIR* d = copy ? ::fdopendir(copy.Get()) : nullptr;
    if (!d) return f;
    copy.Release();  // the stream's now
    std::set<std::string> reserved;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            if (auto name = ReservedName(e->d_name); !name.empty()) reserved.insert(std::move(name));
            continue;
        }
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        f.entries.push_back(Entry{.name = e->d_name, .type = type, .ino = e->d_ino});
    }
    ::closedir(d);
    if (!reserved.empty())
        std::erase_if(f.entries, [&](const Entry& e) { return e.type != DT_DIR && reserved.contains(e.name); });
    // The summary's poster is the first candidate met: the same whatever order readdir gives.
    std::sort(f.entries.begin(), f.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return f;
}

FolderCache::Folder* FolderCache::Visit(FolderCache* cache, const std::string& rel, ino_t ino,
                                        const std::function<UniqueFd()>& open, std::deque<Folder>& local,
                                        UniqueFd& fd) {
    if (Folder* f = cache ? cache->Find(rel, ino) : nullptr) return f;
    fd = open();
    if (!fd) return nullptr;
    int wd = cache ? cache->Watch(rel, fd.Get()) : -1;
    Folder read = Read(fd.Get());
    read.ino = ino;  // as its parent lists it, to compare with the next walk's
    return wd >= 0 ? cache->Keep(rel, wd, std::move(read)) : &local.emplace_back(std::move(read));
}

UniqueFd OpenBelow(int baseFd, const std::string& rel) {
    UniqueFd fd(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    for (size_t pos = 0; fd && pos < rel.size();) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos) slash = rel.size();
        std::string name = rel.substr(pos, slash - pos);
        fd = UniqueFd(::openat(fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        pos = slash + 1;
    }
    return fd;
}

void FolderCache::Prune(uint64_t listing) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it->second.seen == listing) ++it;
        else forget(it++);
    }
}

}  // namespace studio

namespace studio {

const FolderCache::View* FolderCache::FindView(const std::string& key,
                                               const std::shared_ptr<const MediaMap>& media) const {
    auto it = views_.find(key);
    if (it == views_.end() || it->second.version != version_ || it->second.media != media) return nullptr;
    return &it->second;
}

void FolderCache::KeepView(const std::string& key, View view) {
    // The few listings the interface shows of a project (a folder, a kind, a search) stay.
    std::erase_if(views_, [&](auto& v) { return v.second.version != version_; });
    if (views_.size() >= 8) views_.erase(views_.begin());
    views_[key] = std::move(view);
}

}  // namespace studio

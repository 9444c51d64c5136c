#include "studio/projects/folder_cache.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "studio/projects/document_stamp.h"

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

FolderCache::~FolderCache() {
    if (notify_ >= 0) ::close(notify_);
}

void FolderCache::reset() {
    if (notify_ >= 0) ::close(notify_);
    notify_ = -1;
    folders_.clear();
    watches_.clear();
    resetAt_ = NowNanos();
    broken_ = false;
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) broken_ = true;
}

uint64_t FolderCache::Begin() {
    ++listing_;
    if (NowNanos() - resetAt_ > kRereadEveryNs) {
        reset();
        return listing_;
    }
    if (notify_ < 0) return listing_;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(notify_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return listing_;
        if (n <= 0) {
            reset();
            return listing_;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                reset();
                return listing_;
            }
            auto it = watches_.find(e->wd);
            if (it == watches_.end()) continue;
            folders_.erase(it->second);
            if (e->mask & IN_IGNORED) watches_.erase(it);
        }
    }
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
    if (broken_ || notify_ < 0 || watches_.size() >= kMaxWatches) return -1;
    // Through the open descriptor, so the folder watched is the one about to be read.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = ::inotify_add_watch(notify_, self.c_str(), kEvents);
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) broken_ = true;
        return -1;
    }
    watches_[wd] = rel;
    return wd;
}

FolderCache::Folder* FolderCache::Keep(const std::string& rel, int wd, Folder folder) {
    folder.seen = listing_;
    folder.wd = wd;
    auto& kept = folders_[rel];
    kept = std::move(folder);
    return &kept;
}

void FolderCache::forget(std::map<std::string, Folder>::iterator it) {
    auto w = watches_.find(it->second.wd);
    if (w != watches_.end() && w->second == it->first) {
        ::inotify_rm_watch(notify_, it->second.wd);
        watches_.erase(w);
    }
    folders_.erase(it);
}

void FolderCache::Prune(uint64_t listing) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it->second.seen == listing) ++it;
        else forget(it++);
    }
}

}  // namespace studio

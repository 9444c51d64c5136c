/*
 * Wraps one inotify descriptor: Reset opens it, Add and Remove change its watches, and Drain reads
 * its queue until it is empty. Watch numbers belong to the descriptor that issued them, so none
 * may be used after a Reset.
 */
#include "studio/projects/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace studio {

void FolderWatch::Reset() {
    // Non-blocking, so that Drain ends with EAGAIN on an empty queue instead of waiting for the
    // next change.
    fd_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    exhausted_ = false;
}

int FolderWatch::Add(const std::filesystem::path& folder, uint32_t events) {
    if (!fd_) return -1;
    int wd = ::inotify_add_watch(fd_.Get(), folder.c_str(), events);
    if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) exhausted_ = true;
    return wd;
}

void FolderWatch::Remove(int wd) {
    if (fd_ && wd >= 0) ::inotify_rm_watch(fd_.Get(), wd);
}

// An event's name points into the read buffer: a callback that keeps it must copy it.
bool FolderWatch::Drain(const std::function<bool(const Event&)>& on) {
    if (!fd_) return false;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t n = ReadSome(fd_.Get(), buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            // Events vary in size: a 16-byte header with a name padded to 16 bytes advances by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) return false;
            // The kernel pads the name with zeros up to its length.
            if (!on(Event{e->wd, e->mask, e->len ? std::string_view(e->name) : std::string_view()})) return false;
        }
    }
}

}  // namespace studio

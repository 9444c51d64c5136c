#pragma once
// The kernel's change notifications on a set of folders (inotify), for the caches that keep what
// they read until a folder changes. One descriptor, its watches, and the reading of its events;
// what a change means is the cache's business.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "studio/core/fd.h"

namespace studio {

class FolderWatch {
  public:
    struct Event {
        int wd;
        uint32_t mask;
        std::string_view name;  // the entry inside the watched folder; empty for the folder itself
    };

    FolderWatch() = default;  // nothing watched until Reset
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Ok() const { return static_cast<bool>(fd_); }
    // Drops every watch and starts over on a new descriptor; without notifications (none here, or
    // no descriptor left) it stays empty and Ok() says so.
    void Reset();
    // Gives notifications up for good (the caller checks everything from now on).
    void Close() { fd_.Reset(); }

    // Watches a folder, given by path (a /proc/self/fd/N path watches a folder already open): its
    // watch, or -1. Exhausted() says whether the kernel's table of watches is full.
    int Add(const std::filesystem::path& folder, uint32_t events);
    void Remove(int wd);
    bool Exhausted() const { return exhausted_; }

    // Hands over every event queued since the last call. False when some were lost (the queue
    // overflowed or could not be read) or `on` said so by returning false: whatever depends on
    // the watches must be checked again.
    bool Drain(const std::function<bool(const Event&)>& on);

  private:
    UniqueFd fd_;
    bool exhausted_ = false;
};

}  // namespace studio

#pragma once
// The folders of one project tree as the media listing and the summary need them (entry names and kinds, file
// sizes and times), kept between listings for as long as the kernel's change notifications say
// nothing changed in a folder. A file written, touched, created, removed or renamed, inside the
// studio or not, drops its folder; what notifications cannot see (a hard link written through its
// other name, a shared folder changed from another machine) is caught by a full re-reading every
// 30 s. Without notifications nothing is kept and every listing reads everything, as before.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/core/fd.h"
#include "studio/core/time.h"
#include "studio/projects/folder_watch.h"
#include "studio/projects/project.h"

namespace studio {

class FolderCache {
  public:
    struct Entry {
        std::string name;
        unsigned char type = 0;  // DT_DIR, DT_LNK, DT_REG (anything else counts as a file)
        ino_t ino = 0;
        bool stated = false;  // size and modified are known
        int64_t size = 0;
        Time modified;
    };
    struct Folder {
        ino_t ino = 0;
        std::vector<Entry> entries;  // hidden entries and names claimed by a job left out
        uint64_t seen = 0;           // the listing that last walked it
        int wd = -1;                 // its watch
    };

    explicit FolderCache(std::filesystem::path base);
    ~FolderCache();
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    // One listing at a time walks a tree.
    std::mutex& Mutex() { return mu_; }
    const std::filesystem::path& Base() const { return base_; }

    // Starts a listing: forgets the folders the notifications name since the last one (all of
    // them when notifications were lost, and every 30 s). Returns the listing's number.
    uint64_t Begin();
    // The kept folder at `rel` ("" or ending in "/") when it is still the folder `ino`.
    Folder* Find(const std::string& rel, ino_t ino);
    // Watches the folder open at `fd`, before it is read: its watch, -1 when it cannot be kept.
    int Watch(const std::string& rel, int fd);
    // Keeps a folder read after Watch gave it `wd`.
    Folder* Keep(const std::string& rel, int wd, Folder folder);
    // Reads an open folder's entries in byte order of their names: hidden ones (".studio" above
    // all, and "." / "..") and the names a job has claimed but not finished yet are left out.
    static Folder Read(int fd);
    // The folder at `rel`, the folder `ino` as its parent lists it: kept by `cache` (which may be
    // null) from an earlier walk, else opened by `open` (into `fd`), read and kept, or kept in
    // `local` when it cannot be. Null when it cannot be opened.
    static Folder* Visit(FolderCache* cache, const std::string& rel, ino_t ino, const std::function<UniqueFd()>& open,
                         std::deque<Folder>& local, UniqueFd& fd);
    // After a walk of the whole tree: forgets the folders it did not reach.
    void Prune(uint64_t listing);

    // Grows whenever what the kept folders say may have changed (a folder forgotten or kept
    // anew, everything read again), so that what was made from them can be kept beside them.
    uint64_t Version() const { return version_; }

    // One listing's files, filtered and in order, made from the kept folders at one version with
    // one media map: while neither changed, a page of the same listing is a slice of it.
    struct ViewItem {
        std::string path;
        std::string_view kind;
        int64_t size = 0;
        Time modified;
        const MediaMeta* meta = nullptr;  // in `media`
    };
    struct View {
        uint64_t version = 0;
        std::shared_ptr<const MediaMap> media;
        std::vector<ViewItem> items;
    };
    // The view kept under `key` when it was made at the current version with this media map.
    const View* FindView(const std::string& key, const std::shared_ptr<const MediaMap>& media) const;
    void KeepView(const std::string& key, View view);

  private:
    void reset();
    // Forgets a kept folder and ends its watch.
    void forget(std::map<std::string, Folder>::iterator it);

    std::mutex mu_;
    std::filesystem::path base_;
    FolderWatch notify_;
    bool broken_ = false;  // no notifications, or out of watches: keep nothing more
    int64_t resetAt_ = 0;
    uint64_t listing_ = 0;
    std::map<std::string, Folder> folders_;  // by path relative to the base
    std::map<int, std::string> watches_;     // watch descriptor → folder path
    uint64_t version_ = 0;
    std::map<std::string, View> views_;  // by the listing's folder, filters and query
};

// A folder of the tree at `baseFd` opened one element of `rel` at a time, links never followed.
UniqueFd OpenBelow(int baseFd, const std::string& rel);

}  // namespace studio

#include "studio/projects/project_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace studio {

std::vector<ProjectIndex::Document> ProjectIndex::Scan(const std::filesystem::path& root, std::string_view document,
                                                       const Loader& load) {
    std::lock_guard lock(mu_);
    if (root != root_) {
        root_ = root;
        entries_.clear();
        sorted_.clear();
    }
    int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return {};
    DIR* d = ::fdopendir(rootFd);
    if (!d) {
        ::close(rootFd);
        return {};
    }
    bool changed = false;
    std::map<std::string, Entry> next;
    const std::string doc(document);
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
        // The document through its folder, as loading reads it; a folder without one is no
        // project (and a symbolic link to a folder is not followed, as before).
        struct stat st;
        if (e->d_type == DT_UNKNOWN && (::fstatat(rootFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)))
            continue;
        auto stamp = StampOf(rootFd, (std::string(name) + "/" + doc).c_str());
        if (!stamp) {
            changed = changed || entries_.contains(std::string(name));
            continue;
        }
        auto old = entries_.find(std::string(name));
        if (old != entries_.end() && old->second.stamp == *stamp && !old->second.racy) {
            next.insert(entries_.extract(old));
            continue;
        }
        changed = true;
        const int64_t readAt = NowNanos();
        auto p = load(name);
        if (!p) continue;  // retried on every scan, as an unreadable document was before
        Entry fresh{*stamp, ReadTooSoon(*stamp, readAt),
                    std::make_shared<const Project>(std::move(*p))};
        next.emplace(std::string(name), std::move(fresh));
    }
    ::closedir(d);
    changed = changed || !entries_.empty();  // what is left was not met again
    entries_ = std::move(next);
    if (changed || sorted_.size() != entries_.size()) {
        sorted_.clear();
        for (auto& [name, entry] : entries_) sorted_.push_back(entry.doc);  // names in byte order
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [](const Document& a, const Document& b) { return b->updated < a->updated; });
    }
    return sorted_;
}

}  // namespace studio

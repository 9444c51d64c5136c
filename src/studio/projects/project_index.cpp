#include "studio/projects/project_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/fd.h"

namespace studio {
namespace {

// Notifications say nothing of changes made on another machine to a shared folder: a full check
// now and then still catches those.
constexpr int64_t kSweepEveryNs = int64_t{30} * 1'000'000'000;

constexpr uint32_t kRootEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The bytes of `name`/`document` under the root, or the error a reading of it gives.
Result<std::string> readDocument(int rootFd, const std::filesystem::path& root, const std::string& path) {
    UniqueFd fd(::openat(rootFd, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(SysError("open", (root / path).string(), errno));
    return ReadAll(fd.Get(), (root / path).string());
}

uint64_t hashOf(std::string_view bytes) { return ProjectIndex::HashOf(bytes); }

}  // namespace

uint64_t ProjectIndex::HashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::string ProjectIndex::ETagFor(uint64_t hash, std::string_view name) {
    // The folder name is part of what is served (the document's "id"), and so of its name.
    return fmt::format("\"{:016x}\"", hash ^ (HashOf(name) * 0x9e3779b97f4a7c15ull));
}

ProjectIndex::~ProjectIndex() = default;

void ProjectIndex::watchRoot() {
    watches_.clear();
    swept_ = false;
    if (notifyBroken_) {
        notify_.Close();
        return;
    }
    notify_.Reset();
    if (!notify_.Ok()) {
        notifyBroken_ = true;
        return;
    }
    rootWatch_ = notify_.Add(root_, kRootEvents);
    if (rootWatch_ < 0) notify_.Close();
}

void ProjectIndex::watch(const std::string& name) {
    if (!notify_.Ok()) return;
    int wd = notify_.Add(root_ / name, kFolderEvents);
    if (wd >= 0) {
        watches_[wd] = name;
        return;
    }
    if (!notify_.Exhausted()) return;  // gone again, or no folder
    // Out of watches: from now on every scan checks every document.
    notify_.Close();
    notifyBroken_ = true;
}

bool ProjectIndex::collect(std::set<std::string>& names) {
    if (!notify_.Ok() || !swept_ || NowNanos() - sweptAt_ > kSweepEveryNs) return false;
    return notify_.Drain([&](const FolderWatch::Event& e) {
        if (e.wd == rootWatch_) {
            if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return false;
            if (!e.name.empty()) names.emplace(e.name);
            return true;
        }
        auto it = watches_.find(e.wd);
        if (it == watches_.end()) return true;
        if (e.name.empty() || e.name == document_) names.insert(it->second);
        if (e.mask & IN_IGNORED) watches_.erase(it);
        return true;
    });
}

bool ProjectIndex::refresh(int rootFd, const std::string& name, const Parser& parse) {
    auto old = entries_.find(name);
    auto stamp = StampOf(rootFd, (name + "/" + document_).c_str());
    struct stat st;
    // The document through its folder, as loading reads it; a folder without one is no project,
    // and a symbolic link to a folder is not followed, as before.
    bool folder = ::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!stamp || !folder) {
        if (old == entries_.end()) return false;
        entries_.erase(old);
        return true;
    }
    if (old != entries_.end() && old->second.stamp == *stamp && !old->second.readTooSoon) return false;
    const int64_t readAt = NowNanos();
    auto text = readDocument(rootFd, root_, name + "/" + document_);
    if (text && old != entries_.end() && old->second.doc && old->second.hash == hashOf(*text)) {
        // Touched, or read too soon the last time, but the same bytes: nothing to parse.
        old->second.stamp = *stamp;
        old->second.readTooSoon = ReadTooSoon(*stamp, readAt);
        return false;
    }
    auto p = text ? parse(name, *text) : Result<Project>(std::unexpected(text.error()));
    if (!p) {
        // Retried at the next scan, as an unreadable document was before.
        if (old != entries_.end()) entries_.erase(old);
        entries_[name] = Entry{DocumentStamp{}, true, 0, nullptr, nullptr, p.error().text};
        return true;
    }
    entries_[name] = Entry{*stamp,        ReadTooSoon(*stamp, readAt),
                           hashOf(*text), std::make_shared<const Project>(std::move(*p)),
                           nullptr,       {}};
    return true;
}

void ProjectIndex::useRoot(const std::filesystem::path& root, std::string_view document) {
    if (root == root_ && document == document_) return;
    root_ = root;
    document_ = std::string(document);
    entries_.clear();
    sorted_.clear();
    sortedEntries_.clear();
    text_.reset();
    watchRoot();
}

ProjectIndex::Version ProjectIndex::versionOf(const std::string& name, Entry& e, const Encoder& encode) {
    if (!e.text && encode) e.text = std::make_shared<const std::string>(encode(*e.doc));
    return Version{e.doc, e.text, ETagFor(e.hash, name)};
}

std::optional<ProjectIndex::Version> ProjectIndex::kept(const std::filesystem::path& root, std::string_view document,
                                                        const std::string& name, bool withText) {
    // Most reads find the document as it was: that is checked with the lock held only to look
    // the entry up, so that concurrent reads do not wait for each other's file checks.
    Version kept;
    DocumentStamp keptStamp;
    {
        std::lock_guard lock(mu_);
        auto it = root == root_ && document == document_ ? entries_.find(name) : entries_.end();
        if (it != entries_.end() && it->second.doc && (it->second.text || !withText) && !it->second.readTooSoon) {
            kept = Version{it->second.doc, it->second.text, ETagFor(it->second.hash, name)};
            keptStamp = it->second.stamp;
        }
    }
    if (!kept.doc) return std::nullopt;
    struct stat st;
    const std::string folder = (root / name).string();
    auto stamp = StampOf(AT_FDCWD, (folder + "/" + std::string(document)).c_str());
    if (stamp && *stamp == keptStamp && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kept;
    return std::nullopt;
}

std::optional<ProjectIndex::Version> ProjectIndex::Kept(const std::filesystem::path& root, std::string_view document,
                                                        const std::string& name) {
    return kept(root, document, name, true);
}

Result<ProjectIndex::Version> ProjectIndex::Get(const std::filesystem::path& root, std::string_view document,
                                                const std::string& name, const Parser& parse, const Encoder& encode) {
    if (auto v = kept(root, document, name, static_cast<bool>(encode))) return *v;
    std::lock_guard lock(mu_);
    useRoot(root, document);
    UniqueFd rootDir = OpenFd(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (!rootDir) return Fail(codes::kProjectNotFound);
    // Watched before it is read, as a scan would, so that a later change is announced.
    if (!entries_.contains(name)) watch(name);
    bool changed = refresh(rootDir.Get(), name, parse);
    reorder_ |= changed;
    auto it = entries_.find(name);
    if (it == entries_.end()) return Fail(codes::kProjectNotFound);
    if (!it->second.doc) return Fail(it->second.error);
    return versionOf(name, it->second, encode);
}

std::string ProjectIndex::Put(const std::filesystem::path& root, std::string_view document, const std::string& name,
                              std::string_view text, Project doc) {
    std::lock_guard lock(mu_);
    useRoot(root, document);
    if (!entries_.contains(name)) watch(name);
    auto stamp = StampOf(AT_FDCWD, (root / name / document_).c_str());
    // Checked against the file at the next reading all the same (readTooSoon): another writer
    // may have come in between.
    Entry& e = entries_[name];
    e = Entry{stamp.value_or(DocumentStamp{}),
              true,
              hashOf(text),
              std::make_shared<const Project>(std::move(doc)),
              nullptr,
              {}};
    reorder_ = true;
    return ETagFor(e.hash, name);
}

std::vector<ProjectIndex::Document> ProjectIndex::Scan(const std::filesystem::path& root, std::string_view document,
                                                       const Parser& parse) {
    std::lock_guard lock(mu_);
    scanLocked(root, document, parse);
    return sorted_;
}

std::shared_ptr<const std::string> ProjectIndex::ScanText(const std::filesystem::path& root, std::string_view document,
                                                          const Parser& parse, const Encoder& encode) {
    std::lock_guard lock(mu_);
    if (scanLocked(root, document, parse) || !text_) {
        size_t size = 2;
        for (Entry* e : sortedEntries_) {
            if (!e->text) e->text = std::make_shared<const std::string>(encode(*e->doc));
            size += e->text->size() + 1;
        }
        auto text = std::make_shared<std::string>();
        text->reserve(size);
        text->push_back('[');
        for (size_t i = 0; i < sortedEntries_.size(); ++i) {
            if (i) text->push_back(',');
            text->append(*sortedEntries_[i]->text);
        }
        text->push_back(']');
        text_ = std::move(text);
    }
    return text_;
}

bool ProjectIndex::scanLocked(const std::filesystem::path& root, std::string_view document, const Parser& parse) {
    useRoot(root, document);
    UniqueFd rootDir = OpenFd(root.c_str(), O_RDONLY | O_DIRECTORY);
    const int rootFd = rootDir.Get();
    if (!rootDir) {
        // Nothing listed, as before; the next scan with the root back starts from what it finds.
        bool had = !sorted_.empty();
        sorted_.clear();
        sortedEntries_.clear();
        text_.reset();
        return had;
    }
    bool changed = false;
    std::set<std::string> names;
    if (collect(names)) {
        for (auto& [name, entry] : entries_)
            if (entry.readTooSoon) names.insert(name);
        for (auto& name : names) {
            if (name == "." || name == "..") continue;
            // A new folder is watched before its document is looked for, so that a document
            // written just after is announced.
            struct stat st;
            if (!entries_.contains(name) && ::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                watch(name);
            changed |= refresh(rootFd, name, parse);
        }
    } else {
        // Everything: at the first scan, without notifications, or when they were lost. The
        // watches go first, so that a change during the sweep is seen by the next scan.
        if (!notify_.Ok() || swept_) watchRoot();
        sweptAt_ = NowNanos();
        DIR* d = ::fdopendir(rootFd);
        if (!d) {
            sorted_.clear();
            sortedEntries_.clear();
            text_.reset();
            return true;
        }
        rootDir.Release();  // the stream's now
        std::set<std::string> seen;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
            seen.insert(name);
            watch(name);
            changed |= refresh(::dirfd(d), name, parse);
        }
        ::closedir(d);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (seen.contains(it->first)) {
                ++it;
                continue;
            }
            it = entries_.erase(it);
            changed = true;
        }
        swept_ = notify_.Ok();
    }
    size_t loaded = 0;
    for (auto& [name, entry] : entries_) loaded += entry.doc != nullptr;
    if (!changed && !reorder_ && sorted_.size() == loaded) return false;
    reorder_ = false;
    sortedEntries_.clear();
    for (auto& [name, entry] : entries_)
        if (entry.doc) sortedEntries_.push_back(&entry);  // names in byte order
    std::stable_sort(sortedEntries_.begin(), sortedEntries_.end(),
                     [](const Entry* a, const Entry* b) { return b->doc->updated < a->doc->updated; });
    sorted_.clear();
    for (Entry* e : sortedEntries_) sorted_.push_back(e->doc);
    text_.reset();
    return true;
}

}  // namespace studio

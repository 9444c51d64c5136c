#include "studio/projects/media_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <thread>

#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/projects/folder_cache.h"
#include "studio/projects/incoming.h"
#include "studio/projects/limits.h"
#include "studio/projects/naming.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;

Time timeOf(const struct timespec& ts) {
    using namespace std::chrono;
    return Time(Time::Point(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

bool isInside(const fsys::path& folder, const fsys::path& p) {
    return p == folder || p.native().starts_with(folder.native() + "/");
}

std::string folderOf(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? "." : std::string(rel.substr(0, slash));
}

// A path that names its file from the project folder down: relative, without a ".." element.
bool namesFromTheProject(std::string_view p) {
    if (p.starts_with("/")) return false;
    for (size_t pos = 0; pos <= p.size();) {
        size_t slash = p.find('/', pos);
        if (slash == std::string_view::npos) slash = p.size();
        if (p.substr(pos, slash - pos) == "..") return false;
        pos = slash + 1;
    }
    return true;
}

std::string_view lastElement(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    return slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

// A file that passed the filters; items are made only for the page shown.
struct Found {
    std::string path;
    int dir = -1;  // index of the open folder it was found in, -1: reached from the base by path
    std::string_view kind;
    FolderCache::Entry* entry;  // its size and time, known or to be read
    const MediaMeta* meta;
};

// One walk of a listing: the folder the listed paths are relative to, the query, the media map
// their entries come from, and the folders kept from earlier listings.
struct Listing {
    const MediaQuery& q;
    std::string query;  // trimmed, lower-cased
    const MediaMap& media;
    FolderCache* cache;  // null: nothing kept
    int baseFd;
    std::vector<Found> found;
    std::vector<UniqueFd> dirs;             // folders kept open so that each file is looked at from its own
    std::deque<FolderCache::Folder> local;  // folders read that could not be kept
    bool sawLink = false;                   // whether a link leads inside can change with nothing in the tree changing
    // Whether a link (by its listed path) leads somewhere inside; links are rare, so each one
    // costs a resolution, and files no request could open are not listed.
    std::function<bool(const std::string& rel)> linkInside;

    // Keeps a copy of an open folder for the file information calls; -1 past a bound, so that a
    // project of very many folders falls back to paths from the base.
    int keep(int fd) {
        if (dirs.size() >= 256) return -1;
        UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!copy) return -1;
        dirs.push_back(std::move(copy));
        return static_cast<int>(dirs.size() - 1);
    }

    void file(int dir, FolderCache::Entry& e, const std::string& rel) {
        std::string_view n = e.name;
        if (n == "projet.json" || n.ends_with(".tmp.mp4")) return;  // the document; renders in progress
        std::string_view kind = KindOf(n);
        if (!q.kind.empty() && q.kind != kind) return;
        auto it = media.find(rel);
        static const MediaMeta none;
        const MediaMeta& meta = it == media.end() ? none : it->second;
        if (!query.empty()) {
            std::string hay = rel + " " + meta.note + " ";
            for (size_t i = 0; i < meta.tags.size(); ++i) hay += (i ? " " : "") + meta.tags[i];
            if (LowerText(hay).find(query) == std::string::npos) return;
        }
        found.push_back(Found{.path = rel, .dir = dir, .kind = kind, .entry = &e, .meta = &meta});
    }

    // The folder at `rel` ("" or ending in "/"), the folder `ino`: kept from an earlier listing, or
    // opened by `open` and read. Symbolic links are listed, never followed, so a walk stays inside
    // the project.
    void walk(const std::string& rel, ino_t ino, const std::function<UniqueFd()>& open) {
        UniqueFd owned;
        FolderCache::Folder* f = FolderCache::Visit(cache, rel, ino, open, local, owned);
        if (!f) return;
        const int fd = owned.Get();
        int dir = -1;
        bool opened = false;  // dir is set for this folder
        for (auto& e : f->entries) {
            std::string path = rel + e.name;
            if (e.type == DT_LNK) sawLink = true;
            if (e.type == DT_LNK && !linkInside(path)) continue;
            if (e.type == DT_DIR) {
                path += '/';
                walk(path, e.ino, [&] {
                    return fd >= 0
                               ? UniqueFd(::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                               : OpenBelow(baseFd, path);
                });
                continue;
            }
            size_t before = found.size();
            file(dir, e, path);
            // Files whose size is not known yet are looked at from their own folder when open.
            if (found.size() > before && !e.stated && fd >= 0 && !opened) {
                opened = true;
                dir = keep(fd);
                found.back().dir = dir;
            }
        }
    }
};

// Size and modification time of every file found whose entry does not know them yet, relative to
// the walked folder. The kernel's file information calls are most of a first listing's time, so
// they are spread over a few threads.
void statAll(int baseFd, const std::vector<UniqueFd>& dirs, std::vector<Found>& found) {
    std::vector<Found*> todo;
    for (auto& f : found)
        if (!f.entry->stated) todo.push_back(&f);
    auto statRange = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            struct stat st;
            const Found& f = *todo[i];
            // From the file's own folder when it is open: no path walk from the base per file.
            int at = f.dir >= 0 ? dirs[static_cast<size_t>(f.dir)].Get() : baseFd;
            const char* name = f.dir >= 0 ? f.path.c_str() + f.path.rfind('/') + 1 : f.path.c_str();
            if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                f.entry->size = st.st_size;
                f.entry->modified = timeOf(st.st_mtim);
                f.entry->stated = true;
            }
        }
    };
    constexpr size_t kPerThread = 2000;  // below this a thread costs more than it saves
    size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()), todo.size() / kPerThread});
    if (threads <= 1) return statRange(0, todo.size());
    std::vector<std::jthread> pool;
    size_t step = (todo.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(statRange, t * step, std::min(todo.size(), (t + 1) * step));
    statRange(0, std::min(todo.size(), step));
}

}  // namespace

bool IsMediaRole(std::string_view role) { return role == "inspiration" || role == "modele"; }

std::string RelativeTo(const fsys::path& folder, const fsys::path& file) {
    const std::string& f = folder.native();
    const std::string& p = file.native();
    if (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/') return p.substr(f.size() + 1);
    return file.lexically_relative(folder).generic_string();
}

Result<MediaPage> Projects::Media(std::string_view id, const MediaQuery& q) const {
    TRY(Current(id));  // the project must load
    MediaPage page;
    page.limit = q.limit >= 1 && q.limit <= 200 ? q.limit : 60;
    page.offset = q.offset < 0 ? 0 : q.offset;

    fsys::path base = TRY(Dir(id));
    fsys::path start = base;
    std::string prefix;  // prepended to listed paths
    std::shared_ptr<const MediaMap> media;
    if (!q.folder.empty()) {
        if (auto r = Resolve(id, q.folder)) {
            start = *r;
            // "espace/…" starts the walk in the parent espace: list its files as this project
            // names them, with the espace's own entries.
            std::string owner(id);
            while (!isInside(base, start)) {
                owner = ParentOf(owner);
                auto dir = owner.empty() ? Result<fsys::path>(Fail(codes::kPathInvalid)) : Dir(owner);
                if (!dir) {
                    start = base = TRY(Dir(id));
                    prefix.clear();
                    break;
                }
                base = *dir;
                prefix += "espace/";
            }
            if (!prefix.empty()) {
                // The espace's entries, when its document loads; none otherwise.
                media = Current(owner) ? MediaOf(base) : std::make_shared<const MediaMap>();
            }
        }
    }

    if (!media) media = MediaOf(TRY(Dir(id)));
    UniqueFd baseDir = OpenFd(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (!baseDir) return Fail(SysError("open", base.string(), errno));
    const int baseFd = baseDir.Get();
    std::shared_ptr<FolderCache> cache = FoldersOf(base);
    std::unique_lock<std::mutex> walking;
    if (cache) walking = std::unique_lock(cache->Mutex());
    const uint64_t listing = cache ? cache->Begin() : 0;
    std::string rel = start == base ? std::string() : RelativeTo(base, start);
    // The listing's own name among the views kept with the tree.
    const std::string viewKey = prefix + '\0' + rel + '\0' + q.kind + '\0' + LowerText(TrimSpace(q.q));
    auto pageOf = [&](std::span<const FolderCache::ViewItem> items) {
        page.total = static_cast<int64_t>(items.size());
        for (int64_t i = page.offset; i < page.total && i - page.offset < page.limit; ++i) {
            const auto& f = items[static_cast<size_t>(i)];
            // The espace's entries are keyed by its own paths; the listing shows this project's names.
            std::string path = prefix + f.path;
            page.items.push_back(MediaItem{.path = path,
                                           .folder = folderOf(path),
                                           .kind = std::string(f.kind),
                                           .size = f.size,
                                           .modified = f.modified,
                                           .meta = *f.meta});
        }
    };
    if (cache)
        if (const FolderCache::View* view = cache->FindView(viewKey, media)) {
            pageOf(view->items);
            return page;
        }
    Listing l{q,      LowerText(TrimSpace(q.q)),
              *media, cache.get(),
              baseFd, {},
              {},     {},
              false,  [&](const std::string& rel) { return Resolve(id, prefix + rel).has_value(); }};
    struct stat st;
    if (::lstat(start.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            l.walk(rel.empty() ? std::string() : rel + "/", st.st_ino,
                   [&] { return OpenFd(start.c_str(), O_RDONLY | O_DIRECTORY); });
        } else if (!fsys::path(rel).filename().string().starts_with(".")) {
            // A file given as the folder is its own one-item listing.
            auto& one = l.local.emplace_back();
            one.entries.push_back(FolderCache::Entry{.name = start.filename().string(), .type = DT_REG});
            l.file(-1, one.entries.back(), rel);
        }
    }
    statAll(baseFd, l.dirs, l.found);
    baseDir.Reset();
    if (cache && rel.empty()) cache->Prune(listing);
    auto newestFirst = [](const Found& a, const Found& b) {
        if (!(a.entry->modified == b.entry->modified)) return b.entry->modified < a.entry->modified;
        return a.path < b.path;
    };
    std::vector<FolderCache::ViewItem> items;
    if (cache && l.local.empty() && !l.sawLink) {
        // Every folder walked is kept: the whole listing in order is kept too, for the next pages
        // and polls of an unchanged tree.
        std::sort(l.found.begin(), l.found.end(), newestFirst);
        items.reserve(l.found.size());
        for (auto& f : l.found) items.push_back({std::move(f.path), f.kind, f.entry->size, f.entry->modified, f.meta});
        pageOf(items);
        cache->KeepView(viewKey, FolderCache::View{cache->Version(), media, std::move(items)});
        return page;
    }
    // Only the files up to the end of the page need to be in order.
    const int64_t total = static_cast<int64_t>(l.found.size());
    size_t upTo = page.offset >= total ? 0 : static_cast<size_t>(std::min(total, page.offset + page.limit));
    std::partial_sort(l.found.begin(), l.found.begin() + static_cast<std::ptrdiff_t>(upTo), l.found.end(), newestFirst);
    items.reserve(upTo);
    for (size_t i = 0; i < upTo; ++i)
        items.push_back(
            {l.found[i].path, l.found[i].kind, l.found[i].entry->size, l.found[i].entry->modified, l.found[i].meta});
    pageOf(items);
    page.total = total;
    return page;
}

void TagImported(Projects& projects, std::string_view id, const std::vector<std::string>& paths,
                 std::string_view role) {
    std::string r = IsMediaRole(role) ? std::string(role) : std::string();
    (void)projects.Update(id, [&](Project& p) -> Result<> {
        Time now = Time::Now();
        for (auto& path : paths) {
            MediaMeta& m = p.media[path];
            m.role = r;
            m.added = now;
        }
        return {};
    });
}

Result<std::vector<std::string>> ImportPaths(Projects& projects, std::string_view id,
                                             const std::vector<std::string>& paths, std::string_view folder,
                                             std::string_view role) {
    if (!IsStandardFolder(folder)) return Fail(codes::kFolderInvalid);
    if (paths.size() > kMaxFilesPerRequest) return Fail(codes::kLimitExceeded, "files");
    fsys::path dest = TRY(projects.Resolve(id, folder));
    fsys::path base = TRY(projects.Dir(id));
    FreeNames names(dest);
    std::vector<std::string> out;
    for (auto& path : paths) {
        struct stat st;
        // Only regular files: a fifo or a device named like a video would make the copy hang.
        if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string_view kind = KindOf(path);
        if (kind == "other" || (kind == "document" && folder != "connaissances")) continue;
        // Copied under a hidden name and named once whole: a copy cut short is never a file of
        // the project.
        auto incoming = TRY(IncomingFile::Create(dest));
        TRY(CopyFile(path, incoming->Path()));
        fsys::path target = TRY(incoming->Commit(names, lastElement(path)));
        out.push_back(RelativeTo(base, target));
    }
    TagImported(projects, id, out, role);
    return out;
}

Result<std::string> ArchiveMedia(Projects& projects, std::string_view id, std::string_view path) {
    fsys::path from = TRY(projects.Resolve(id, path));
    fsys::path base = TRY(projects.Dir(id));
    if (struct stat st; ::lstat(from.c_str(), &st) != 0)
        return Fail(errno == ENOENT || errno == ENOTDIR ? Error::Of(codes::kFileNotFound).text
                                                        : SysError("stat", path, errno));
    {
        // Moving a document or a working folder away would unmake its project: this one, or the
        // espace an "espace/" path reaches. Every resolved path lies in <root>/<project>/.
        std::string inRoot = RelativeTo(projects.Root(), from);
        std::string_view rel = std::string_view(inRoot).substr(inRoot.find('/') + 1);
        if (rel == "projet.json" || rel.starts_with(".")) return Fail(codes::kPathInvalid);
    }
    fsys::path archives = TRY(projects.Resolve(id, "archives"));
    TRY(MakeDirs(archives, 0755));
    std::string name(lastElement(from.native()));
    // Two archives racing for one name must not let the second replace the first.
    for (int attempt = 0;; ++attempt) {
        fsys::path to = UniquePath(archives, name);
        int err = RenameNoReplace(from, to);
        if (err == 0) return RelativeTo(base, to);
        if (err != EEXIST || attempt >= 100) return Fail(SysError("rename", from.string(), err));
    }
}

Result<> SetMediaMeta(Projects& projects, std::string_view id, const MediaMetaChange& c) {
    if (!c.role.empty() && !IsMediaRole(c.role)) return Fail(codes::kRoleInvalid);
    // The entry is stored under the path as sent, so a path that climbs or starts at the root
    // would be a key that names some other file than the one resolved.
    if (!namesFromTheProject(c.path)) return Fail(codes::kPathInvalid);
    TRY(projects.Resolve(id, c.path));
    TRY(projects.Update(id, [&](Project& p) -> Result<> {
        MediaMeta& m = p.media[c.path];
        m.role = c.role;
        m.note = c.note;
        m.tags = c.tags;
        if (m.added.IsZero()) m.added = Time::Now();
        return {};
    }));
    return {};
}

}  // namespace studio

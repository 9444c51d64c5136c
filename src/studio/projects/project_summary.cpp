/*
 * Sums up a project from its document and the files in its folder, adds a brief of each child for
 * an espace, and cuts the project list into pages. Folder listings come from a cache for the tree,
 * and a finished count is kept under the project id with the document's ETag and the tree's
 * version, so an unchanged project is not counted again. Each count gets a number, and an encoded
 * reply is reused only while the numbers behind it stay the same. The tree's mutex is taken before
 * summariesMu_; keep that order.
 */
#include "studio/projects/project_summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>

#include "studio/core/fd.h"
#include "studio/core/json.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/projects/folder_cache.h"
#include "studio/projects/naming.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view kLanguageCodes[] = {"fr", "en", "es", "pt", "ar", "de", "it", "zh", "sw"};

// Matches exactly, so a folder named "FR" does not count as a language.
bool isLanguageCode(std::string_view s) {
    return std::find(std::begin(kLanguageCodes), std::end(kLanguageCodes), s) != std::end(kLanguageCodes);
}

// A code that is not ranked gets 0, the same as "fr".
int languageRank(std::string_view code) {
    static constexpr std::string_view ranked[] = {"fr", "en", "es", "pt", "ar"};
    for (int i = 0; i < 5; ++i)
        if (ranked[i] == code) return i;
    return 0;
}

// Only the path's extension is lower-cased, so the entries of `exts` must be lower case and start
// with the dot.
bool extIn(std::string_view path, std::initializer_list<std::string_view> exts) {
    std::string ext = LowerText(Extension(path));
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

Time timeOf(const struct timespec& ts) {
    using namespace std::chrono;
    return Time(Time::Point(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

// Holds the state of one pass over a tree. It writes straight into the summary and the language
// set it refers to, so both must outlive it.
struct Walk {
    studio::Summary& s;
    std::set<std::string>& languages;
    FolderCache* tree;  // null: nothing kept
    int baseFd;
    // walk holds a pointer to a folder while deeper ones may be added here; a deque does not move
    // its elements when it grows at the end.
    std::deque<FolderCache::Folder> local;  // folders read that could not be kept
    bool whole = true;                      // every folder counted is kept in `tree`
    std::string image, video;               // poster candidates: the first met of each

    // `dirfd` is the file's folder when it is open, else -1 and the file is reached from the base.
    void file(int dirfd, FolderCache::Entry& entry, const std::string& rel) {
        const std::string& name = entry.name;
        // A file at the top has no "/", so its whole name becomes `top` and matches none of the
        // folder names unless it is called the same.
        std::string top = rel.substr(0, rel.find('/'));
        if (top == "connaissances") {
            ++s.documents;
            return;
        }
        ++s.media;
        const bool img = IsImage(name), vid = IsVideo(name);
        if (top == "exports" && (img || vid || extIn(name, {".pdf"}))) {
            ExportFile e{.path = rel};
            // The language is the innermost folder named like a language code.
            auto parts = Split(rel, '/');
            // Starts at the folder next to the file name. "exports/fr/en/a.mp4" has four parts, so
            // the first index looked at is 2, and "en" wins over "fr".
            for (size_t i = parts.size() - 1; i-- > 0;)
                if (isLanguageCode(parts[i])) {
                    e.lang = parts[i];
                    break;
                }
            if (!e.lang.empty()) languages.insert(e.lang);
            struct stat st;
            // The result stays in the entry, so a later walk over a cached folder skips the call.
            // When it fails, `stated` stays false and the next walk tries again.
            if (!entry.stated && ::fstatat(dirfd >= 0 ? dirfd : baseFd, dirfd >= 0 ? name.c_str() : rel.c_str(), &st,
                                           AT_SYMLINK_NOFOLLOW) == 0) {
                entry.size = st.st_size;
                entry.modified = timeOf(st.st_mtim);
                entry.stated = true;
            }
            e.size = entry.size;
            e.modified = entry.modified;
            ++s.exportCount;
            s.exports.push_back(std::move(e));
        }
        if (image.empty() && img && (top == "images-depart" || top == "references")) image = rel;
        if (video.empty() && vid && (top == "plans" || top == "exports")) video = rel;
    }

    // The folder at `rel` ("" or ending in "/"), the folder `ino` as its parent lists it. Links
    // count as files and are never followed.
    void walk(const std::string& rel, ino_t ino, const std::function<UniqueFd()>& open) {
        UniqueFd fd;
        FolderCache::Folder* f = FolderCache::Visit(tree, rel, ino, open, local, fd);
        if (!f) {
            // An unreadable folder adds nothing to the counts, so the total is incomplete and must
            // not be kept.
            whole = false;
            return;
        }
        for (auto& e : f->entries) {
            std::string path = rel + e.name;
            if (e.type == DT_DIR) {
                // Only the archives folder at the top is skipped; "plans/archives/" is walked.
                if (path == "archives") continue;
                path += '/';
                walk(path, e.ino, [&] {
                    // O_NOFOLLOW refuses a link that has taken the folder's place since the
                    // listing was read.
                    return fd ? UniqueFd(
                                    ::openat(fd.Get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                              : OpenBelow(baseFd, path);
                });
                continue;
            }
            if (e.name != "projet.json") file(fd.Get(), e, path);
        }
    }
};

// Everything but the children: what a child's card needs too, so a child never walks further.
// Says whether every folder counted is kept in `tree`.
bool summarize(const Project& p, const fsys::path& folder, FolderCache* tree, studio::Summary& s) {
    s.shots = static_cast<int64_t>(p.shots.size());
    // The first shot that offers something gives the poster, its take before its start image. If
    // shot 1 has just a start image and shot 2 a take, the image of shot 1 is used.
    for (auto& shot : p.shots) {
        if (shot.approved) ++s.approved;
        if (!shot.selected.empty()) {
            ++s.withTake;
            if (s.poster.empty()) s.poster = shot.selected;
        }
        if (s.poster.empty() && !shot.startImage.empty() && !shot.startImage.starts_with("espace/"))
            s.poster = shot.startImage;
        s.duration += shot.duration;
    }
    // Once the montage has clips, their sum replaces the shots' total.
    if (!p.montage.clips.empty()) {
        s.duration = 0;
        for (auto& c : p.montage.clips) s.duration += c.duration;
    }
    std::set<std::string> languages(p.montage.languages.begin(), p.montage.languages.end());

    // A project folder may be a link to a folder: the tree is the folder it leads to.
    UniqueFd base = OpenFd(folder.c_str(), O_RDONLY | O_DIRECTORY);
    Walk w{s, languages, tree, base.Get(), {}, !!base, {}, {}};
    struct stat st;
    if (base && ::fstat(base.Get(), &st) == 0)
        w.walk("", st.st_ino, [&] { return UniqueFd(::fcntl(base.Get(), F_DUPFD_CLOEXEC, 0)); });
    else w.whole = false;

    std::stable_sort(s.exports.begin(), s.exports.end(),
                     [](const ExportFile& a, const ExportFile& b) { return b.modified < a.modified; });
    // Has to come before the cut below, or a video older than 24 newer images and PDFs would be
    // missed.
    for (auto& e : s.exports)
        if (IsVideo(e.path)) {
            s.lastRender = e.modified;
            break;
        }
    // Only the list is cut: with 30 exports, exportCount stays 30.
    if (s.exports.size() > 24) s.exports.resize(24);
    if (s.poster.empty()) s.poster = !w.image.empty() ? w.image : w.video;

    s.languages.assign(languages.begin(), languages.end());
    // The rank decides and the length only separates equal ranks: "fr" gives 2, "en" 12, "pt" 32.
    auto key = [](const std::string& c) { return 10 * languageRank(c) + static_cast<int>(c.size()); };
    std::stable_sort(s.languages.begin(), s.languages.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    // Folders in `local` are not in the cache, so a summary that includes them is not reported as
    // whole.
    return w.whole && w.local.empty();
}

}  // namespace

bool IsImage(std::string_view path) { return extIn(path, {".jpg", ".jpeg", ".png", ".webp"}); }
bool IsVideo(std::string_view path) { return extIn(path, {".mp4", ".m4v", ".mov", ".webm"}); }

// One project's own summary (without its children) as of one version of its document and of its
// tree, with the reply last made of it and of its children's.
struct Projects::OwnSummary {
    studio::Summary summary;
    uint64_t made = 0;  // the walk that made it
    ProjectIndex::Document doc;
};

struct Projects::KeptSummary {
    std::string etag;
    // Weak, so a kept summary does not keep a cache alive. Once the cache is gone, lock() gives
    // null and the summary stops matching.
    std::weak_ptr<FolderCache> tree;
    uint64_t version = 0;  // of the tree after the walk
    uint64_t made = 0;     // which walk made it
    studio::Summary own;
    std::vector<uint64_t> parts;  // the walks `reply` was made of
    ProjectIndex::Version reply;
};

Result<Projects::OwnSummary> Projects::ownSummary(std::string_view id) const {
    // Taken before the walk: if the project is saved meanwhile, the summary carries the older ETag
    // and the next call counts again.
    auto v = TRY(current(id, false));
    fsys::path folder = TRY(Dir(id));
    std::shared_ptr<FolderCache> tree = FoldersOf(folder);
    // Held through the whole count, because the walk changes cached entries. A second request for
    // the same tree waits, and may then find the summary kept.
    std::lock_guard walking(tree->Mutex());
    tree->Begin();  // forgets the folders changed since
    const std::string key(id);
    {
        std::lock_guard lock(summariesMu_);
        auto it = summaries_.find(key);
        if (it != summaries_.end()) {
            const KeptSummary& k = *it->second;
            // A hit passes on the old `made`, which is how SummaryText recognises its reply.
            if (k.etag == v.etag && k.tree.lock() == tree && k.version == tree->Version())
                return OwnSummary{k.own, k.made, v.doc};
        }
    }
    studio::Summary s;
    const bool whole = summarize(*v.doc, folder, tree.get(), s);
    // Numbered even when it is not kept, so that it cannot match the parts of an earlier reply.
    const uint64_t made = ++summaryWalks_;
    std::lock_guard lock(summariesMu_);
    if (!whole) {
        summaries_.erase(key);
        return OwnSummary{std::move(s), made, v.doc};
    }
    auto& k = summaries_[key];
    if (!k) k = std::make_shared<KeptSummary>();
    k->etag = v.etag;
    k->tree = tree;
    k->version = tree->Version();
    // An older `reply` may remain here, but its parts start with the previous number and no longer
    // match.
    k->made = made;
    k->own = s;
    return OwnSummary{std::move(s), made, v.doc};
}

// `parts` receives the project's own number first, which SummaryText relies on, then one for each
// child counted. A child added, removed or recounted therefore changes the list.
Result<studio::Summary> Projects::summaryOf(std::string_view id, std::vector<uint64_t>& parts) const {
    OwnSummary own = TRY(ownSummary(id));
    parts.push_back(own.made);
    studio::Summary s = std::move(own.summary);
    if (own.doc->kind != "espace") return s;
    auto all = Documents();
    if (!all) return s;
    for (auto& doc : *all) {
        if (doc->parent != id) continue;
        auto cs = ownSummary(doc->id);
        // A child that cannot be summed up is left out and does not fail the espace's summary.
        if (!cs) continue;
        parts.push_back(cs->made);
        s.children.push_back(ChildBrief{.id = cs->doc->id,
                                        .name = cs->doc->name,
                                        .tmpl = cs->doc->tmpl,
                                        .poster = cs->summary.poster,
                                        .exports = cs->summary.exportCount,
                                        .shots = cs->summary.shots,
                                        .languages = cs->summary.languages});
    }
    std::stable_sort(s.children.begin(), s.children.end(),
                     [](const ChildBrief& a, const ChildBrief& b) { return a.name < b.name; });
    return s;
}

Result<Summary> Projects::Summary(std::string_view id) const {
    std::vector<uint64_t> parts;
    return summaryOf(id, parts);
}

Result<ProjectIndex::Version> Projects::SummaryText(std::string_view id) const {
    std::vector<uint64_t> parts;
    // Runs on each call, so a kept reply saves the encoding and hashing but not the check for
    // changes.
    studio::Summary s = TRY(summaryOf(id, parts));
    const std::string key(id);
    {
        std::lock_guard lock(summariesMu_);
        auto it = summaries_.find(key);
        if (it != summaries_.end() && it->second->parts == parts && it->second->reply.text) return it->second->reply;
    }
    auto text = std::make_shared<const std::string>(json::Encode(s));
    ProjectIndex::Version reply{nullptr, text, ProjectIndex::ETagFor(ProjectIndex::HashOf(*text), "summary")};
    std::lock_guard lock(summariesMu_);
    // Kept only beside an own summary that is kept: the walks it was made of are then known again.
    if (auto it = summaries_.find(key); it != summaries_.end() && it->second->made == parts.front()) {
        it->second->parts = std::move(parts);
        it->second->reply = reply;
    }
    return reply;
}

ProjectsPage PageOfProjects(const Projects& projects, const PageQuery& q) {
    ProjectsPage page;
    page.offset = q.offset < 0 ? 0 : q.offset;
    // A limit out of range becomes the default and not the nearest bound: 500 gives 24, not 100.
    page.limit = q.limit >= 1 && q.limit <= 100 ? q.limit : 24;
    std::string query = LowerText(TrimSpace(q.q));
    std::vector<ProjectIndex::Document> all;
    if (auto l = projects.Documents()) all = std::move(*l);

    std::set<std::string> espaces;
    std::map<std::string, int64_t> counts;
    // Runs over the full list before any filter, so the child counts do not depend on the query.
    for (auto& d : all) {
        if (d->kind == "espace") espaces.insert(d->id);
        ++counts[d->parent];
    }
    for (auto& d : all) {
        const Project& p = *d;
        if (!q.kind.empty() && q.kind != p.kind) continue;
        if (!q.parent.empty() && q.parent != p.parent) continue;
        // A project whose parent is missing or is not an espace still shows at the top level.
        if (q.top && p.kind != "espace" && espaces.contains(p.parent)) continue;
        if (!query.empty() && LowerText(p.name + " " + p.description).find(query) == std::string::npos) continue;
        // `total` counts the matches on other pages too, so the loop goes on after the page is
        // full. With offset 24 and limit 24, positions 24 to 47 are taken.
        int64_t n = page.total++;
        if (n < page.offset || n - page.offset >= page.limit) continue;
        page.children[p.id] = counts.contains(p.id) ? counts[p.id] : 0;
        page.items.push_back(p);
    }
    return page;
}

}  // namespace studio

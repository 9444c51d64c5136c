#include "studio/projects/project_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/projects/folder_cache.h"
#include "studio/projects/limits.h"
#include "studio/projects/naming.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view kDocument = "projet.json";
constexpr std::string_view kDocumentTmp = ".projet.json.tmp";
constexpr std::string_view kMedia = "media.json";
constexpr std::string_view kMediaTmp = "media.json.tmp";

struct ParentOnly {
    std::string parent;
};

}  // namespace
}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ParentOnly> = std::tuple{
    json::field("parent", &studio::ParentOnly::parent),
};

namespace studio {
namespace {

// "/" + path cleaned lexically (separators collapsed, "." dropped, ".." resolved but never above
// the root), without the leading "/": empty when nothing is left.
std::string cleanRooted(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view seg = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    std::string out;
    for (auto seg : parts) {
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

// The real location of `p`: its deepest part that exists with every link resolved, followed by
// the rest as written (names that do not exist yet are no links). Empty when an entry that exists
// cannot be resolved: a dangling link, a loop, a folder that may not be entered.
std::string realLocation(const fsys::path& p) {
    std::string head = p.native(), tail;
    for (;;) {
        struct stat st;
        if (::lstat(head.c_str(), &st) == 0) {
            char* real = ::realpath(head.c_str(), nullptr);
            if (!real) return {};
            std::string out = real;
            std::free(real);
            if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
            return out;
        }
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return {};
        auto slash = head.rfind('/');
        if (slash == std::string::npos || slash == 0) return {};
        tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
        head.resize(slash);
    }
}

bool within(std::string_view real, const std::string& folder) {
    return !folder.empty() && real.size() > folder.size() && real.starts_with(folder) && real[folder.size()] == '/';
}

bool entryExists(const fsys::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// projet.json's text as a document of the folder `id`.
Result<Project> parseDocument(std::string_view id, std::string_view text) {
    if (!IsProjectID(id)) return Fail(codes::kProjectNotFound);  // a folder no project can be named after
    Project p;
    auto doc = json::ParseExact(text);
    if (!doc) return FailMessage(codes::kProjectCorrupt, doc.error().text);
    if (auto d = json::DecodeInto(*doc, p); !d) return FailMessage(codes::kProjectCorrupt, d.error().text);
    p.id = std::string(id);
    return p;
}

std::string encodeDocument(const Project& p) { return json::Encode(p); }

uint64_t hashOf(std::string_view bytes) { return ProjectIndex::HashOf(bytes); }

bool isTemplate(std::string_view t) {
    return t == "publicite" || t == "tutoriel" || t == "formation" || t == "serie" || t == "libre";
}

}  // namespace

fsys::path Projects::Root() const { return cfg_.Get().projectsRoot; }

Result<fsys::path> Projects::Dir(std::string_view id) const {
    if (!IsProjectID(id)) return Fail(codes::kProjectNotFound);
    fsys::path folder = Root() / std::string(id);
    struct stat st;
    if (::stat((folder / kDocument).c_str(), &st) != 0) return Fail(codes::kProjectNotFound);
    return folder;
}

Result<fsys::path> Projects::Resolve(std::string_view id, std::string_view path) const {
    return TRY(Locate(id, path)).file;
}

Result<Location> Projects::Locate(std::string_view id, std::string_view path) const {
    // A NUL ends the name the file system sees, so the checks below would not be about the
    // path actually opened.
    if (path.find('\0') != std::string_view::npos) return Fail(codes::kPathInvalid);
    std::string current(id);
    std::string p = cleanRooted(path);
    // "espace/…" hops to the parent espace; a loop rather than recursion, since a long enough
    // path through hand-edited parents could otherwise go deep.
    for (;;) {
        fsys::path folder = TRY(Dir(current));
        if (p.empty()) return Fail(codes::kPathInvalid);
        if (p.starts_with("..")) return Fail(codes::kPathInvalid);
        if (p.starts_with("espace/")) {
            std::string parent = ParentOf(current);
            if (parent.empty()) return Fail(codes::kPathInvalid);
            current = std::move(parent);
            p = cleanRooted(std::string_view(p).substr(7));
            continue;
        }
        fsys::path out = folder / p;
        if (!out.native().starts_with(folder.native() + "/")) return Fail(codes::kPathInvalid);
        // The text stays inside; a link on the way must too. Its target may lie in the project
        // or in its espace, nowhere else.
        std::string real = realLocation(out);
        if (real.empty()) return Fail(codes::kPathInvalid);
        Location found{.owner = current, .file = out, .rel = p};
        if (within(real, realLocation(folder))) return found;
        if (std::string parent = ParentOf(current); !parent.empty())
            if (auto espace = Dir(parent); espace && within(real, realLocation(*espace))) return found;
        return Fail(codes::kPathInvalid);
    }
}

Result<std::vector<ProjectIndex::Document>> Projects::Documents() const {
    fsys::path root = Root();
    TRY(MakeDirs(root, 0755));
    if (::access(root.c_str(), R_OK | X_OK) != 0) return Fail(SysError("open", root.string(), errno));
    return index_.Scan(root, kDocument, parseDocument);
}

Result<std::shared_ptr<const std::string>> Projects::ListText() const {
    fsys::path root = Root();
    TRY(MakeDirs(root, 0755));
    if (::access(root.c_str(), R_OK | X_OK) != 0) return Fail(SysError("open", root.string(), errno));
    return index_.ScanText(root, kDocument, parseDocument, encodeDocument);
}

Result<std::vector<Project>> Projects::List() const {
    auto docs = TRY(Documents());
    std::vector<Project> out;
    out.reserve(docs.size());
    for (auto& d : docs) out.push_back(*d);
    return out;
}

Result<Project> Projects::Load(std::string_view id) const { return Load(id, true); }

Result<ProjectIndex::Version> Projects::Current(std::string_view id) const { return current(id, true); }

std::optional<ProjectIndex::Version> Projects::Kept(std::string_view id) const {
    if (!IsProjectID(id)) return std::nullopt;
    return index_.Kept(Root(), kDocument, std::string(id));
}

Result<ProjectIndex::Version> Projects::current(std::string_view id, bool withText) const {
    if (!IsProjectID(id)) return Fail(codes::kProjectNotFound);
    // The index looks at the folder and its document itself: no separate look-up first.
    auto v = index_.Get(Root(), kDocument, std::string(id), parseDocument,
                        withText ? ProjectIndex::Encoder(encodeDocument) : ProjectIndex::Encoder());
    if (v || !v.error().Is(codes::kProjectNotFound)) return v;
    // A project folder that is a link to a folder: loadable as before, though never listed (nor
    // kept).
    fsys::path folder = TRY(Dir(id));
    std::string text = TRY(ReadFile(folder / kDocument));
    auto p = std::make_shared<const Project>(TRY(parseDocument(id, text)));
    return ProjectIndex::Version{p, std::make_shared<const std::string>(encodeDocument(*p)),
                                 ProjectIndex::ETagFor(hashOf(text), id)};
}

Result<Project> Projects::Load(std::string_view id, bool withMedia) const {
    auto v = TRY(Current(id));
    Project p = *v.doc;
    // A missing or broken media map is an empty one; entries that did decode are kept.
    if (withMedia) p.media = *MediaOf(Root() / std::string(id));
    return p;
}

Result<std::shared_ptr<const MediaMap>> Projects::MediaEntries(std::string_view id) const {
    return MediaOf(TRY(Dir(id)));
}

std::shared_ptr<const MediaMap> Projects::MediaOf(const fsys::path& folder) const {
    const fsys::path file = folder / ".studio" / kMedia;
    auto stamp = StampOf(AT_FDCWD, file.c_str());
    std::lock_guard lock(mediaMu_);
    auto it = mediaCache_.find(file.native());
    if (stamp && it != mediaCache_.end() && it->second.stamp == *stamp && !it->second.readTooSoon)
        return it->second.map;
    const int64_t readAt = NowNanos();
    auto text = ReadFile(file);
    if (!stamp) {
        mediaCache_.erase(file.native());
        auto map = std::make_shared<MediaMap>();
        if (text)
            if (auto v = json::ParseExact(*text)) (void)json::DecodeInto(*v, *map);
        return map;
    }
    const uint64_t hash = text ? hashOf(*text) : 0;
    if (text && it != mediaCache_.end() && it->second.hash == hash) {
        // The same bytes as last time: no need to parse them again.
        it->second.stamp = *stamp;
        it->second.readTooSoon = ReadTooSoon(*stamp, readAt);
        return it->second.map;
    }
    auto map = std::make_shared<MediaMap>();
    // A missing or broken media map is an empty one; entries that did decode are kept.
    if (text)
        if (auto v = json::ParseExact(*text)) (void)json::DecodeInto(*v, *map);
    // A handful of maps stay: the projects being worked on.
    if (mediaCache_.size() >= 16 && it == mediaCache_.end()) mediaCache_.erase(mediaCache_.begin());
    mediaCache_[file.native()] = {*stamp, ReadTooSoon(*stamp, readAt), text ? hash : 0, map};
    return map;
}

void Projects::KeepMedia(const fsys::path& folder, std::string_view text, MediaMap map) const {
    const fsys::path file = folder / ".studio" / kMedia;
    auto stamp = StampOf(AT_FDCWD, file.c_str());
    std::lock_guard lock(mediaMu_);
    if (!stamp) {
        mediaCache_.erase(file.native());
        return;
    }
    if (mediaCache_.size() >= 16 && !mediaCache_.contains(file.native())) mediaCache_.erase(mediaCache_.begin());
    // Checked against the file at the next reading (another writer may have come in between),
    // which costs a reading and no parsing while it is what was written.
    mediaCache_[file.native()] = {*stamp, true, hashOf(text), std::make_shared<const MediaMap>(std::move(map))};
}

std::shared_ptr<FolderCache> Projects::FoldersOf(const fsys::path& base) const {
    std::lock_guard lock(foldersMu_);
    for (auto it = folders_.begin(); it != folders_.end(); ++it)
        if ((*it)->Base() == base) {
            auto found = *it;
            folders_.erase(it);
            folders_.push_front(found);  // most recently listed first
            return found;
        }
    // The trees of a few projects stay: those being worked on. Each holds one notification
    // descriptor and a watch per folder.
    if (folders_.size() >= 8) folders_.pop_back();
    folders_.push_front(std::make_shared<FolderCache>(base));
    return folders_.front();
}

Result<std::string> Projects::Save(Project& p, const fsys::path& folder, bool withMedia) const {
    p.updated = Time::Now();
    // Written where the last version was, which tells about how long it is.
    json::Writer w(2);
    struct stat st;
    if (::stat((folder / kDocument).c_str(), &st) == 0) w.Reserve(static_cast<size_t>(st.st_size) * 9 / 8 + 4096);
    json::EncodeValue(w, p);
    std::string doc = w.Take();
    fsys::path work = folder / ".studio";
    TRY(MakeDirs(work, 0755));
    // The media map first: a failure between the two leaves the new map beside the old document,
    // which loads fine, rather than a document whose media entries were lost.
    if (withMedia) {
        std::string media = json::Encode(p.media);
        TRY(ReplaceFile(work / kMediaTmp, work / kMedia, media, 0644));
        KeepMedia(folder, media, p.media);
    }
    UniqueFd replaced;
    TRY(ReplaceFile(folder / kDocumentTmp, folder / kDocument, doc, 0644, &replaced));
    releaseLater(std::move(replaced));
    return doc;
}

Result<Project> Projects::Update(std::string_view id, const std::function<Result<>(Project&)>& change,
                                 const UpdateOptions& options) {
    Project saved;
    TRY(update(id, change, options, &saved));
    return saved;
}

Result<> Projects::Edit(std::string_view id, const std::function<Result<>(Project&)>& change,
                        const UpdateOptions& options) {
    return update(id, change, options, nullptr);
}

Result<> Projects::update(std::string_view id, const Change& change, const UpdateOptions& options, Project* saved) {
    std::lock_guard lock(mu_);
    // Saved where it was read, even if the projects root changes meanwhile.
    fsys::path folder = TRY(Dir(id));
    // The kept document and media map: only a document changed since it was last read is parsed,
    // and its reply text is made only when a read asks for it.
    auto current = TRY(this->current(id, false));
    if (!options.ifMatch.empty() && !ETagListMatches(options.ifMatch, current.etag, false))
        return Fail(codes::kVersionConflict);
    std::shared_ptr<const MediaMap> media = MediaOf(folder);
    Project p = *current.doc;
    p.media = *media;
    bool restored = false;
    HistoryLog* log = TRY(HistoryOf(folder, p, &restored));
    if (restored) {
        // What a change cut short left was taken back: that is what this change starts from.
        const Project base = p;
        return ChangeLocked(folder, base, base.media, std::move(p), *log, change, CurrentActor(), std::nullopt,
                            options.etag, saved);
    }
    return ChangeLocked(folder, *current.doc, *media, std::move(p), *log, change, CurrentActor(), std::nullopt,
                        options.etag, saved);
}

Result<> Projects::Store(const fsys::path& folder, Project& p, bool mediaChanged, std::string* etag, bool handOver) {
    // An unchanged media map is not written again; a missing one is written, as always.
    bool withMedia = mediaChanged || !entryExists(folder / ".studio" / kMedia);
    std::string text = TRY(Save(p, folder, withMedia));
    if (folder.parent_path() == Root()) {
        // The kept document goes without its media map, which is kept on its own.
        MediaMap media = std::move(p.media);
        p.media.clear();
        const std::string id = p.id;  // not the kept copy's: that is moved into the index
        Project kept = handOver ? std::move(p) : p;
        if (!handOver) p.media = std::move(media);
        auto version = index_.Put(Root(), kDocument, id, text, std::move(kept));
        if (etag) *etag = std::move(version);
    } else if (etag) {
        etag->clear();
    }
    return {};
}

std::string Projects::ParentOf(std::string_view id) const {
    auto folder = Dir(id);
    if (!folder) return {};
    auto text = ReadFile(*folder / kDocument);
    if (!text) return {};
    ParentOnly doc;
    auto v = json::ParseExact(*text);
    if (!v || !json::DecodeInto(*v, doc)) return {};
    if (doc.parent == id || !IsProjectID(doc.parent)) return {};
    return doc.parent;
}

Result<Project> Projects::Create(const CreateParams& in) {
    std::string name(TrimSpace(in.name));
    TRY(CheckProjectName(name));
    if (in.description.size() > kMaxLongText)
        return Failf(codes::kLimitExceeded, "description (at most {})", kMaxLongText);
    std::string kind = in.kind == "espace" ? "espace" : "projet";
    if (!in.parent.empty()) {
        auto parent = Load(in.parent);
        if (!parent || parent->kind != "espace" || kind == "espace") return Fail(codes::kParentInvalid);
    }
    std::string tmpl = isTemplate(in.tmpl) ? in.tmpl : "libre";
    std::string base = Slug(name);
    if (base.empty()) base = "projet";

    std::lock_guard lock(mu_);
    fsys::path root = Root();
    std::string id = base;
    for (int n = 2; entryExists(root / id); ++n) id = base + "-" + std::to_string(n);
    for (auto folder : kStandardFolders) TRY(MakeDirs(root / id / folder, 0755));

    Project p = DefaultProject();
    p.id = id;
    p.name = name;
    p.description = in.description;
    p.created = Time::Now();
    p.montage.outputName = id;
    p.kind = kind;
    p.parent = in.parent;
    p.tmpl = tmpl;
    if (tmpl == "tutoriel" || tmpl == "formation") {
        p.montage.width = 1920;
        p.montage.height = 1080;
        p.physicsRule = false;
    }
    TRY(Save(p, root / id, true));
    return p;
}

}  // namespace studio

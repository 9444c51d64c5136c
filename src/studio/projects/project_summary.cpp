#include "studio/projects/project_summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "studio/core/fd.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/projects/naming.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view kLanguageCodes[] = {"fr", "en", "es", "pt", "ar", "de", "it", "zh", "sw"};

bool isLanguageCode(std::string_view s) {
    return std::find(std::begin(kLanguageCodes), std::end(kLanguageCodes), s) != std::end(kLanguageCodes);
}

int languageRank(std::string_view code) {
    static constexpr std::string_view ranked[] = {"fr", "en", "es", "pt", "ar"};
    for (int i = 0; i < 5; ++i)
        if (ranked[i] == code) return i;
    return 0;
}

bool extIn(std::string_view path, std::initializer_list<std::string_view> exts) {
    std::string ext = LowerText(Extension(path));
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

Time timeOf(const struct timespec& ts) {
    using namespace std::chrono;
    return Time(Time::Point(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

// The names of a folder in byte order, with whether each is a folder (symbolic links are not).
std::vector<std::pair<std::string, bool>> sortedEntries(UniqueFd fd) {
    std::vector<std::pair<std::string, bool>> out;
    DIR* d = ::fdopendir(fd.Get());
    if (!d) return out;
    fd.Release();  // the stream's now
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            dir = S_ISDIR(st.st_mode);
        }
        out.emplace_back(name, dir);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

struct Walk {
    studio::Summary& s;
    std::set<std::string>& languages;
    std::string image, video;  // poster candidates: the first met of each

    void file(int dirfd, const std::string& name, const std::string& rel) {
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
            for (size_t i = parts.size() - 1; i-- > 0;)
                if (isLanguageCode(parts[i])) {
                    e.lang = parts[i];
                    break;
                }
            if (!e.lang.empty()) languages.insert(e.lang);
            struct stat st;
            if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                e.size = st.st_size;
                e.modified = timeOf(st.st_mtim);
            }
            ++s.exportCount;
            s.exports.push_back(std::move(e));
        }
        if (image.empty() && img && (top == "images-depart" || top == "references")) image = rel;
        if (video.empty() && vid && (top == "plans" || top == "exports")) video = rel;
    }

    void walk(int fd, const std::string& rel) {
        auto entries = sortedEntries(UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
        std::set<std::string> reserved;  // names a job has claimed but not finished yet
        for (auto& [name, dir] : entries)
            if (auto r = ReservedName(name); !dir && !r.empty()) reserved.insert(std::move(r));
        for (auto& [name, dir] : entries) {
            std::string path = rel + name;
            if (dir) {
                if (name.starts_with(".") || path == "archives") continue;
                UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub) walk(sub.Get(), path + "/");
                continue;
            }
            if (name.starts_with(".") || name == "projet.json" || reserved.contains(name)) continue;
            file(fd, name, path);
        }
    }
};

// Everything but the children: what a child's card needs too, so a child never walks further.
Result<studio::Summary> summarize(const Projects& projects, std::string_view id, Project& p) {
    p = TRY(projects.Load(id));
    studio::Summary s;
    s.shots = static_cast<int64_t>(p.shots.size());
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
    if (!p.montage.clips.empty()) {
        s.duration = 0;
        for (auto& c : p.montage.clips) s.duration += c.duration;
    }
    std::set<std::string> languages(p.montage.languages.begin(), p.montage.languages.end());

    Walk w{s, languages, {}, {}};
    fsys::path folder = TRY(projects.Dir(id));
    if (UniqueFd fd = OpenFd(folder.c_str(), O_RDONLY | O_DIRECTORY)) w.walk(fd.Get(), "");

    std::stable_sort(s.exports.begin(), s.exports.end(),
                     [](const ExportFile& a, const ExportFile& b) { return b.modified < a.modified; });
    for (auto& e : s.exports)
        if (IsVideo(e.path)) {
            s.lastRender = e.modified;
            break;
        }
    if (s.exports.size() > 24) s.exports.resize(24);
    if (s.poster.empty()) s.poster = !w.image.empty() ? w.image : w.video;

    s.languages.assign(languages.begin(), languages.end());
    auto key = [](const std::string& c) { return 10 * languageRank(c) + static_cast<int>(c.size()); };
    std::stable_sort(s.languages.begin(), s.languages.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return s;
}

}  // namespace

bool IsImage(std::string_view path) { return extIn(path, {".jpg", ".jpeg", ".png", ".webp"}); }
bool IsVideo(std::string_view path) { return extIn(path, {".mp4", ".m4v", ".mov", ".webm"}); }

Result<Summary> Projects::Summary(std::string_view id) const {
    Project p;
    studio::Summary s = TRY(summarize(*this, id, p));
    if (p.kind != "espace") return s;
    auto all = Documents();
    if (!all) return s;
    for (auto& doc : *all) {
        const Project& child = *doc;
        if (child.parent != id) continue;
        Project loaded;
        auto cs = summarize(*this, child.id, loaded);
        if (!cs) continue;
        s.children.push_back(ChildBrief{.id = child.id,
                                        .name = child.name,
                                        .tmpl = child.tmpl,
                                        .poster = cs->poster,
                                        .exports = cs->exportCount,
                                        .shots = cs->shots,
                                        .languages = cs->languages});
    }
    std::stable_sort(s.children.begin(), s.children.end(),
                     [](const ChildBrief& a, const ChildBrief& b) { return a.name < b.name; });
    return s;
}

ProjectsPage PageOfProjects(const Projects& projects, const PageQuery& q) {
    ProjectsPage page;
    page.offset = q.offset < 0 ? 0 : q.offset;
    page.limit = q.limit >= 1 && q.limit <= 100 ? q.limit : 24;
    std::string query = LowerText(TrimSpace(q.q));
    std::vector<ProjectIndex::Document> all;
    if (auto l = projects.Documents()) all = std::move(*l);

    std::set<std::string> espaces;
    std::map<std::string, int64_t> counts;
    for (auto& d : all) {
        if (d->kind == "espace") espaces.insert(d->id);
        ++counts[d->parent];
    }
    for (auto& d : all) {
        const Project& p = *d;
        if (!q.kind.empty() && q.kind != p.kind) continue;
        if (!q.parent.empty() && q.parent != p.parent) continue;
        if (q.top && p.kind != "espace" && espaces.contains(p.parent)) continue;
        if (!query.empty() && LowerText(p.name + " " + p.description).find(query) == std::string::npos) continue;
        int64_t n = page.total++;
        if (n < page.offset || n - page.offset >= page.limit) continue;
        page.children[p.id] = counts.contains(p.id) ? counts[p.id] : 0;
        page.items.push_back(p);
    }
    return page;
}

}  // namespace studio

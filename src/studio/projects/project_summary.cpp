#include "studio/projects/project_summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/projects/naming.h"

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
std::vector<std::pair<std::string, bool>> sortedEntries(int fd) {
    std::vector<std::pair<std::string, bool>> out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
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
            ++s.Documents;
            return;
        }
        ++s.Media;
        const bool img = isImage(name), vid = isVideo(name);
        if (top == "exports" && (img || vid || extIn(name, {".pdf"}))) {
            ExportFile e{.Path = rel};
            // The language is the innermost folder named like a language code.
            auto parts = Split(rel, '/');
            for (size_t i = parts.size() - 1; i-- > 0;)
                if (isLanguageCode(parts[i])) {
                    e.Lang = parts[i];
                    break;
                }
            if (!e.Lang.empty()) languages.insert(e.Lang);
            struct stat st;
            if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                e.Size = st.st_size;
                e.Modified = timeOf(st.st_mtim);
            }
            ++s.ExportCount;
            s.Exports.push_back(std::move(e));
        }
        if (image.empty() && img && (top == "images-depart" || top == "references")) image = rel;
        if (video.empty() && vid && (top == "plans" || top == "exports")) video = rel;
    }

    void walk(int fd, const std::string& rel) {
        auto entries = sortedEntries(::dup(fd));
        for (auto& [name, dir] : entries) {
            std::string path = rel + name;
            if (dir) {
                if (name.starts_with(".") || path == "archives") continue;
                int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                walk(sub, path + "/");
                ::close(sub);
                continue;
            }
            if (name.starts_with(".") || name == "projet.json") continue;
            file(fd, name, path);
        }
    }
};

// Everything but the children: what a child's card needs too, so a child never walks further.
Result<studio::Summary> summarize(const Projects& projects, std::string_view id, Project& p) {
    p = TRY(projects.Load(id));
    studio::Summary s;
    s.Shots = static_cast<int64_t>(p.Shots.size());
    for (auto& shot : p.Shots) {
        if (shot.Approved) ++s.Approved;
        if (!shot.Selected.empty()) {
            ++s.WithTake;
            if (s.Poster.empty()) s.Poster = shot.Selected;
        }
        if (s.Poster.empty() && !shot.StartImage.empty() && !shot.StartImage.starts_with("espace/"))
            s.Poster = shot.StartImage;
        s.Duration += shot.Duration;
    }
    if (!p.Montage.Clips.empty()) {
        s.Duration = 0;
        for (auto& c : p.Montage.Clips) s.Duration += c.Duration;
    }
    std::set<std::string> languages(p.Montage.Languages.begin(), p.Montage.Languages.end());

    Walk w{s, languages, {}, {}};
    fsys::path folder = TRY(projects.Dir(id));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        w.walk(fd, "");
        ::close(fd);
    }

    std::stable_sort(s.Exports.begin(), s.Exports.end(),
                     [](const ExportFile& a, const ExportFile& b) { return b.Modified < a.Modified; });
    for (auto& e : s.Exports)
        if (isVideo(e.Path)) {
            s.LastRender = e.Modified;
            break;
        }
    if (s.Exports.size() > 24) s.Exports.resize(24);
    if (s.Poster.empty()) s.Poster = !w.image.empty() ? w.image : w.video;

    s.Languages.assign(languages.begin(), languages.end());
    auto key = [](const std::string& c) { return 10 * languageRank(c) + static_cast<int>(c.size()); };
    std::stable_sort(s.Languages.begin(), s.Languages.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return s;
}

}  // namespace

bool isImage(std::string_view path) { return extIn(path, {".jpg", ".jpeg", ".png", ".webp"}); }
bool isVideo(std::string_view path) { return extIn(path, {".mp4", ".m4v", ".mov", ".webm"}); }

Result<Summary> Projects::Summary(std::string_view id) const {
    Project p;
    studio::Summary s = TRY(summarize(*this, id, p));
    if (p.Kind != "espace") return s;
    auto all = List();
    if (!all) return s;
    for (auto& child : *all) {
        if (child.Parent != id) continue;
        Project loaded;
        auto cs = summarize(*this, child.ID, loaded);
        if (!cs) continue;
        s.Children.push_back(ChildBrief{.ID = child.ID,
                                        .Name = child.Name,
                                        .Template = child.Template,
                                        .Poster = cs->Poster,
                                        .Exports = cs->ExportCount,
                                        .Shots = cs->Shots,
                                        .Languages = cs->Languages});
    }
    std::stable_sort(s.Children.begin(), s.Children.end(),
                     [](const ChildBrief& a, const ChildBrief& b) { return a.Name < b.Name; });
    return s;
}

ProjectsPage PageOfProjects(const Projects& projects, const PageQuery& q) {
    ProjectsPage page;
    page.Offset = q.Offset < 0 ? 0 : q.Offset;
    page.Limit = q.Limit >= 1 && q.Limit <= 100 ? q.Limit : 24;
    std::string query = LowerText(TrimSpace(q.Q));
    std::vector<Project> all;
    if (auto l = projects.List()) all = std::move(*l);

    std::set<std::string> espaces;
    std::map<std::string, int64_t> counts;
    for (auto& p : all) {
        if (p.Kind == "espace") espaces.insert(p.ID);
        ++counts[p.Parent];
    }
    for (auto& p : all) {
        if (!q.Kind.empty() && q.Kind != p.Kind) continue;
        if (!q.Parent.empty() && q.Parent != p.Parent) continue;
        if (q.Top && p.Kind != "espace" && espaces.contains(p.Parent)) continue;
        if (!query.empty() && LowerText(p.Name + " " + p.Description).find(query) == std::string::npos) continue;
        int64_t n = page.Total++;
        if (n < page.Offset || n - page.Offset >= page.Limit) continue;
        page.Children[p.ID] = counts.contains(p.ID) ? counts[p.ID] : 0;
        page.Items.push_back(std::move(p));
    }
    return page;
}

}  // namespace studio

#include "studio/knowledge/documents.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "studio/knowledge/chunks.h"
#include "studio/knowledge/converter.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

std::string realPath(const fs::path& p) {
    std::unique_ptr<char, decltype(&::free)> r(::realpath(p.c_str(), nullptr), &::free);
    return r ? std::string(r.get()) : std::string();
}

bool inside(const std::string& real, const std::vector<std::string>& roots) {
    for (const auto& r : roots)
        if (real.size() > r.size() && real.starts_with(r) && real[r.size()] == '/') return true;
    return false;
}

struct Walk {
    const std::vector<std::string>& allowed;  // real paths of the project and espace folders
    fs::path folder, root;
    std::string prefix;  // "" or "espace/"
    std::vector<KnowledgeFile>& out;

    void dir(const fs::path& path, const std::string& shown) {
        DIR* d = ::opendir(path.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            fs::path p = path / name;
            std::string s = shown + "/" + name;
            struct stat st;
            if (::lstat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                dir(p, s);
                continue;
            }
            if (name.starts_with('.')) continue;
            fs::path source = p;
            if (S_ISLNK(st.st_mode)) {
                // A link is followed only to a file that stays inside the project or its espace, so
                // a document cannot make the search read (or convert) anything else on the disk.
                std::string real = realPath(p);
                if (real.empty() || !inside(real, allowed) || ::stat(real.c_str(), &st) != 0) continue;
                source = real;
            }
            // Devices and pipes are no documents, and reading a pipe would block the search.
            if (!S_ISREG(st.st_mode)) continue;
            out.push_back({.folder = folder,
                           .file = p,
                           .source = source,
                           .root = root,
                           .prefix = prefix,
                           .shown = prefix + s,
                           .stamp = {static_cast<int64_t>(st.st_size),
                                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec}});
        }
    }
};

}  // namespace

std::vector<KnowledgeFile> ListKnowledgeFiles(const Projects& projects, std::string_view id,
                                              std::vector<std::pair<fs::path, std::string>>* roots) {
    std::vector<KnowledgeFile> out;
    auto project = projects.Dir(id);
    if (!project) return out;
    std::vector<std::pair<fs::path, std::string>> folders = {{fs::absolute(*project), ""}};
    if (std::string parent = projects.ParentOf(id); !parent.empty())
        if (auto espace = projects.Dir(parent)) folders.emplace_back(fs::absolute(*espace), "espace/");
    std::vector<std::string> allowed;
    for (const auto& [folder, prefix] : folders)
        if (std::string r = realPath(folder); !r.empty()) allowed.push_back(r);
    for (const auto& [folder, prefix] : folders) {
        fs::path root = folder / kKnowledgeFolder;
        if (roots) roots->emplace_back(root, prefix);
        // The folder itself may be a link; it must lead to a place inside the same folders.
        std::string real = realPath(root);
        if (real.empty() || !inside(real, allowed)) continue;
        Walk{allowed, folder, root, prefix, out}.dir(root, std::string(kKnowledgeFolder));
    }
    return out;
}

std::string NameChunk(const fs::path& file) {
    std::string name = file.filename().string();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<std::string> DocumentChunks(const KnowledgeFile& f, const DocumentConverter& converter) {
    // Chunk trims paragraphs of the same white space a blank text is made of, so a text is blank
    // exactly when it gives no chunk.
    auto chunks = Chunk(ExtractText(f.folder, f.file, f.source, f.stamp, converter));
    if (chunks.empty()) chunks.push_back(NameChunk(f.file));
    return chunks;
}

std::vector<KbDoc> KnowledgeDocs(const Projects& projects, std::string_view id) {
    return KnowledgeDocs(projects, id, DefaultConverter());
}

std::vector<KbDoc> KnowledgeDocs(const Projects& projects, std::string_view id, const DocumentConverter& converter) {
    std::vector<KbDoc> out;
    for (const auto& f : ListKnowledgeFiles(projects, id)) out.push_back({f.shown, DocumentChunks(f, converter)});
    return out;
}

}  // namespace studio

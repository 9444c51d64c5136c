#pragma once
// The documents of every project folder under the projects root, kept in memory and checked
// against each projet.json's identity and times on every scan, so a listing parses only what
// changed, a document edited outside the studio included.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/projects/document_stamp.h"
#include "studio/projects/project.h"

namespace studio {

class ProjectIndex {
public:
    using Document = std::shared_ptr<const Project>;
    // Reads one project's document (without its media map), given its folder name.
    using Loader = std::function<Result<Project>(std::string_view id)>;

    // Every loadable document under `root`, newest Updated first (folder names in byte order
    // among equals). Folders whose document cannot be read are left out, as before.
    std::vector<Document> Scan(const std::filesystem::path& root, std::string_view document, const Loader& load);

private:
    struct Entry {
        DocumentStamp stamp;
        bool racy = false;  // changed within the clock's granularity of its reading: read again
        Document doc;
    };

    std::mutex mu_;  // guards everything below; one scan at a time
    std::filesystem::path root_;
    std::map<std::string, Entry> entries_;
    std::vector<Document> sorted_;  // the last result, reused while nothing changed
};

}  // namespace studio

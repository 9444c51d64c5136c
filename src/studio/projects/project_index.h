#pragma once
// The documents of every project folder under the projects root, kept in memory and checked
// against each projet.json's identity, size and times, so a listing parses only what changed, a
// document edited outside the studio included. On Linux the kernel's change notifications say
// which folders to check; without them (or when they overflow) every document is checked.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/projects/document_stamp.h"
#include "studio/projects/folder_watch.h"
#include "studio/projects/project.h"

namespace studio {

class ProjectIndex {
public:
    using Document = std::shared_ptr<const Project>;
    // Reads one project's document (without its media map), given its folder name.
    using Loader = std::function<Result<Project>(std::string_view id)>;
    // The JSON text of one document.
    using Encoder = std::function<std::string(const Project&)>;

    ProjectIndex() = default;
    ~ProjectIndex();
    ProjectIndex(const ProjectIndex&) = delete;
    ProjectIndex& operator=(const ProjectIndex&) = delete;

    // Every loadable document under `root`, newest Updated first (folder names in byte order
    // among equals). Folders whose document cannot be read are left out, as before.
    std::vector<Document> Scan(const std::filesystem::path& root, std::string_view document, const Loader& load);
    // The same list as one JSON array. Each document is encoded once per version of its file, so
    // a listing of unchanged documents is a concatenation.
    std::shared_ptr<const std::string> ScanText(const std::filesystem::path& root, std::string_view document,
                                                const Loader& load, const Encoder& encode);

private:
    struct Entry {
        DocumentStamp stamp;
        bool readTooSoon = false;  // read within the clock's granularity of its change: check again
        Document doc;
        std::shared_ptr<const std::string> text;  // doc encoded, once asked for
    };
    // Brings one folder's entry up to date; true when it changed.
    bool refresh(int rootFd, const std::string& name, const Loader& load);
    // Scan under the lock; true when the order was rebuilt.
    bool scanLocked(const std::filesystem::path& root, std::string_view document, const Loader& load);
    void watchRoot();
    void watch(const std::string& name);
    // Folders named by the notifications since the last scan; false when they cannot be trusted.
    bool collect(std::set<std::string>& names);

    std::mutex mu_;  // guards everything below; one scan at a time
    std::filesystem::path root_;
    std::string document_;
    std::map<std::string, Entry> entries_;
    std::vector<Document> sorted_;  // the last result, reused while nothing changed
    std::vector<Entry*> sortedEntries_;        // the same, as entries of entries_
    std::shared_ptr<const std::string> text_;  // sorted_ encoded, once asked for
    FolderWatch notify_;            // not Ok() without notifications
    int rootWatch_ = -1;
    std::map<int, std::string> watches_;  // watch descriptor → project folder name
    bool swept_ = false;                  // a full check has been made since the watches were set
    bool notifyBroken_ = false;           // out of watches or without notifications: never again
    int64_t sweptAt_ = 0;                 // when the last full check began
};

}  // namespace studio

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
#include <optional>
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
    // Decodes one project's document (without its media map) from the text of its file, given
    // its folder name.
    using Parser = std::function<Result<Project>(std::string_view id, std::string_view text)>;
    // The JSON text of one document.
    using Encoder = std::function<std::string(const Project&)>;

    // One version of one document: parsed once, encoded once, and named by its ETag (a hash of
    // the file's bytes and the folder name), so that a reply of an unchanged document is reused.
    struct Version {
        Document doc;
        std::shared_ptr<const std::string> text;  // doc encoded
        std::string etag;                         // quoted
    };

    // The hash of a file's bytes that tells whether it changed, and the ETag of a document of
    // the folder `name` whose file hashes so.
    static uint64_t HashOf(std::string_view bytes);
    static std::string ETagFor(uint64_t hash, std::string_view name);

    ProjectIndex() = default;
    ~ProjectIndex();
    ProjectIndex(const ProjectIndex&) = delete;
    ProjectIndex& operator=(const ProjectIndex&) = delete;

    // Every loadable document under `root`, newest Updated first (folder names in byte order
    // among equals). Folders whose document cannot be read are left out, as before.
    std::vector<Document> Scan(const std::filesystem::path& root, std::string_view document, const Parser& parse);
    // The same list as one JSON array. Each document is encoded once per version of its file, so
    // a listing of unchanged documents is a concatenation.
    std::shared_ptr<const std::string> ScanText(const std::filesystem::path& root, std::string_view document,
                                                const Parser& parse, const Encoder& encode);
    // The current version of one folder's document, checked against its file as a listing checks
    // it: "PROJECT_NOT_FOUND" without a document, else the read or parse error. With an empty
    // `encode` the text is left out unless it was made already (an edit needs only the document).
    Result<Version> Get(const std::filesystem::path& root, std::string_view document, const std::string& name,
                        const Parser& parse, const Encoder& encode);
    // The version Get would give if it is kept with its text and its file is unchanged, found
    // without reading the file; nullopt when Get would have to read it.
    std::optional<Version> Kept(const std::filesystem::path& root, std::string_view document, const std::string& name);
    // Records a document the studio has just written, so that the next reading need not parse it
    // again: `text` is what was written. Checked against the file like any other entry. Returns
    // its ETag; its JSON is made when first asked for.
    std::string Put(const std::filesystem::path& root, std::string_view document, const std::string& name,
                    std::string_view text, Project doc);

  private:
    struct Entry {
        DocumentStamp stamp;
        bool readTooSoon = false;  // read within the clock's granularity of its change: check again
        uint64_t hash = 0;         // of the file's bytes, so a file read again but unchanged is not parsed
        Document doc;
        std::shared_ptr<const std::string> text;  // doc encoded, once asked for
        std::string error;                        // why doc is null
    };
    // Brings one folder's entry up to date; true when it changed.
    bool refresh(int rootFd, const std::string& name, const Parser& parse);
    // Scan under the lock; true when the order was rebuilt.
    bool scanLocked(const std::filesystem::path& root, std::string_view document, const Parser& parse);
    // Starts over when the root or the document's name changed.
    void useRoot(const std::filesystem::path& root, std::string_view document);
    Version versionOf(const std::string& name, Entry& e, const Encoder& encode);
    std::optional<Version> kept(const std::filesystem::path& root, std::string_view document, const std::string& name,
                                bool withText);
    void watchRoot();
    void watch(const std::string& name);
    // Folders named by the notifications since the last scan; false when they cannot be trusted.
    bool collect(std::set<std::string>& names);

    std::mutex mu_;  // guards everything below; one scan at a time
    std::filesystem::path root_;
    std::string document_;
    std::map<std::string, Entry> entries_;
    std::vector<Document> sorted_;             // the last result, reused while nothing changed
    std::vector<Entry*> sortedEntries_;        // the same, as entries of entries_
    std::shared_ptr<const std::string> text_;  // sorted_ encoded, once asked for
    FolderWatch notify_;                       // not Ok() without notifications
    int rootWatch_ = -1;
    std::map<int, std::string> watches_;  // watch descriptor → project folder name
    bool swept_ = false;                  // a full check has been made since the watches were set
    bool notifyBroken_ = false;           // out of watches or without notifications: never again
    int64_t sweptAt_ = 0;                 // when the last full check began
    bool reorder_ = false;                // an entry changed outside a scan: sort again
};

}  // namespace studio

#pragma once
// The project store: finds, loads, creates and changes project documents, and turns client
// paths into paths that stay inside a project folder. Every change of every project goes through
// Update, which one lock serialises; reads take no lock and rely on files being replaced by rename.
#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/change_actor.h"
#include "studio/core/error.h"
#include "studio/core/fs.h"
#include "studio/core/thread_pool.h"
#include "studio/projects/history.h"
#include "studio/projects/project.h"
#include "studio/projects/project_index.h"

namespace studio {

class Config;
class FolderCache;
struct MediaQuery;
struct MediaPage;
struct Summary;

// What an Update is based on and what it tells back.
struct UpdateOptions {
    // The version (ETag) the change was made against, as If-Match names it: when the stored
    // document is another version, nothing changes and the update fails with "VERSION_CONFLICT".
    // Empty: whatever is stored.
    std::string ifMatch;
    std::string* etag = nullptr;  // when set, receives the saved version's ETag
};

struct CreateParams {
    std::string name, description, kind, parent, tmpl;
};

// Where a path as a project names it lies.
struct Location {
    std::string owner;           // the project, or the espace an "espace/…" path reaches
    std::filesystem::path file;  // absolute, as Resolve gives it
    std::string rel;             // inside the owner's folder: the key of its media entry there
};

class Projects {
  public:
    explicit Projects(const Config& cfg) : cfg_(cfg) {}
    Projects(const Projects&) = delete;
    Projects& operator=(const Projects&) = delete;

    // The projects root, as the settings say now.
    std::filesystem::path Root() const;
    // The folder of a project that exists, else "PROJECT_NOT_FOUND".
    Result<std::filesystem::path> Dir(std::string_view id) const;
    // An absolute path inside the project folder (or, for "espace/…", inside the parent espace's
    // folder): "PROJECT_NOT_FOUND" or "PATH_INVALID" otherwise. The path need not exist; where it
    // or a folder on its way is a link, the link's real location must lie inside the project
    // folder or its espace's.
    Result<std::filesystem::path> Resolve(std::string_view id, std::string_view path) const;
    // Resolve, also saying whose folder holds the path; same checks, same errors.
    Result<Location> Locate(std::string_view id, std::string_view path) const;
    // Every loadable project without its media map, newest Updated first.
    Result<std::vector<Project>> List() const;
    // The same documents, shared with the in-memory index instead of copied.
    Result<std::vector<ProjectIndex::Document>> Documents() const;
    // List() as its JSON array, kept with the index.
    Result<std::shared_ptr<const std::string>> ListText() const;
    Result<Project> Load(std::string_view id) const;
    // The stored document (without its media map) as it is now, with its JSON text and ETag:
    // parsed and encoded once per version of its file, so reading an unchanged document is free.
    Result<ProjectIndex::Version> Current(std::string_view id) const;
    // Current when it is kept and its file unchanged, found without reading or parsing; nullopt
    // when Current would have to.
    std::optional<ProjectIndex::Version> Kept(std::string_view id) const;
    // Loads, applies `change` and saves, all under the store's lock; an error from `change` (or
    // a stale options.ifMatch) saves nothing. The one path by which documents change. What changed
    // becomes an entry of the project's history, made by the thread's actor.
    Result<Project> Update(std::string_view id, const std::function<Result<>(Project&)>& change,
                           const UpdateOptions& options = {});
    // Update for a caller that needs no copy of the saved document: the edited one becomes the
    // kept version as it is.
    Result<> Edit(std::string_view id, const std::function<Result<>(Project&)>& change,
                  const UpdateOptions& options = {});

    // The history (history.cpp): entries newest first, paged. Undo and Redo act on the newest step;
    // given an entry, Undo also reverts an older one as a new change, and either refuses with
    // "HISTORY_CONFLICT:<item>" an entry whose items changed since. Restore brings the documents
    // back to what they were just after an entry, as a new change.
    Result<HistoryPage> History(std::string_view id, size_t offset, size_t limit);
    Result<Project> Undo(std::string_view id, std::string_view entry = {});
    Result<Project> Redo(std::string_view id, std::string_view entry = {});
    Result<Project> Restore(std::string_view id, std::string_view entry);
    // The "parent" of the stored document when it names another project ID, else empty.
    std::string ParentOf(std::string_view id) const;
    Result<Project> Create(const CreateParams& params);

    // The media library (media_library.cpp) and the summary (project_summary.cpp).
    Result<MediaPage> Media(std::string_view id, const MediaQuery& query) const;
    Result<studio::Summary> Summary(std::string_view id) const;
    // The summary as its JSON text, with its ETag: each project's part is kept while neither its
    // document nor the folders it counts changed, and the text while none of its parts did.
    Result<ProjectIndex::Version> SummaryText(std::string_view id) const;
    // How many times a summary counted a project's folders (a kept one reused is not counted).
    uint64_t SummaryWalks() const { return summaryWalks_.load(); }
    // The media entries of a project's own folder (an espace's for its files), without loading
    // its document; kept while the file is unchanged.
    Result<std::shared_ptr<const MediaMap>> MediaEntries(std::string_view id) const;

  private:
    Result<Project> Load(std::string_view id, bool withMedia) const;
    // Current, without making the document's JSON text when it is not made yet.
    Result<ProjectIndex::Version> current(std::string_view id, bool withText) const;
    // Writes the document (and the media map when `withMedia`); returns the document's text.
    Result<std::string> Save(Project& p, const std::filesystem::path& folder, bool withMedia) const;
    // Save, then the kept copy and ETag of the new version (into `etag` when set). The media map
    // is written when `mediaChanged` or when it is missing. With `handOver`, `p` itself becomes
    // the kept version (and is left empty) instead of a copy of it.
    Result<> Store(const std::filesystem::path& folder, Project& p, bool mediaChanged, std::string* etag = nullptr,
                   bool handOver = false);
    using Change = std::function<Result<>(Project&)>;
    // Update and Edit: the saved document goes to `saved` when set.
    Result<> update(std::string_view id, const Change& change, const UpdateOptions& options, Project* saved);
    // Update's work once the project is loaded, under the store's lock: `p` (a copy of `base`,
    // whose media map is `baseMedia`) changed and saved. The saved document goes to `saved` when
    // set, else into the index without a copy.
    Result<> ChangeLocked(const std::filesystem::path& folder, const Project& base, const MediaMap& baseMedia,
                          Project p, HistoryLog& log, const Change& change, const ChangeActor& actor,
                          const std::optional<ChangeSummary>& what, std::string* etag, Project* saved);
    // The project's history, read again when its journal changed, and checked against `p` (which
    // a change cut short by a crash is taken back from, setting `restored`) the first time.
    Result<HistoryLog*> HistoryOf(const std::filesystem::path& folder, Project& p, bool* restored = nullptr);
    Result<> Reconcile(const std::filesystem::path& folder, Project& p, HistoryLog& log, bool* restored);
    Result<Project> Step(const std::filesystem::path& folder, Project p, HistoryLog& log, bool undo);
    void Remember(const std::filesystem::path& folder);
    std::string Language() const;
    // The parsed media map of a project folder, parsed again only when its file changed.
    std::shared_ptr<const MediaMap> MediaOf(const std::filesystem::path& folder) const;
    // Remembers the media map just written as `text` into `folder`.
    void KeepMedia(const std::filesystem::path& folder, std::string_view text, MediaMap map) const;
    // The kept folders of the tree at `base`, for the media listing and the summary.
    std::shared_ptr<FolderCache> FoldersOf(const std::filesystem::path& base) const;
    struct OwnSummary;  // project_summary.cpp
    // A project's summary without its children, walked again only when something it counts changed.
    Result<OwnSummary> ownSummary(std::string_view id) const;
    // The summary with its children's parts; `parts` receives the walks it was made of.
    Result<studio::Summary> summaryOf(std::string_view id, std::vector<uint64_t>& parts) const;

    const Config& cfg_;
    std::mutex mu_;  // serialises Update and the folder choice of Create, for all projects
    mutable ProjectIndex index_;
    struct CachedMedia {
        DocumentStamp stamp;
        bool readTooSoon = false;
        uint64_t hash = 0;  // of the file's bytes: read again but the same, it is not parsed again
        std::shared_ptr<const MediaMap> map;
    };
    struct CachedHistory {
        std::optional<FileStamp> stamp;  // of the journal as last read or written
        std::unique_ptr<HistoryLog> log;
    };
    std::map<std::string, CachedHistory> histories_;         // by project folder, under mu_
    mutable std::mutex mediaMu_;                             // guards mediaCache_
    mutable std::map<std::string, CachedMedia> mediaCache_;  // by the media file's path
    mutable std::mutex foldersMu_;                           // guards folders_ (each tree has a lock of its own)
    mutable std::list<std::shared_ptr<FolderCache>> folders_;
    struct KeptSummary;               // project_summary.cpp
    mutable std::mutex summariesMu_;  // guards summaries_ (taken inside a tree's lock, never around it)
    mutable std::map<std::string, std::shared_ptr<KeptSummary>> summaries_;  // by project
    mutable std::atomic<uint64_t> summaryWalks_{0};
    // Gives back, off an edit's path, the file its save replaced, whose space the file system
    // may free only after a journal commit. (The old version in memory is dropped in place:
    // freed on another thread, its memory costs the next edit more than it saves.) Last, so that
    // it stops first.
    mutable ThreadPool releases_{1, 1};
    template <class T>
    void releaseLater(T what) const {
        (void)releases_.Submit([held = std::make_shared<T>(std::move(what))] {});
    }
};

}  // namespace studio

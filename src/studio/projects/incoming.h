#pragma once
// A file on its way into a project folder (an upload, an import). It is written under a hidden
// name in the folder it is meant for, and moved under its final name only once it is whole: a
// listing never shows half a file, and a crash leaves nothing but a hidden leftover, which the
// next start removes.
//
//   auto in = TRY(IncomingFile::Create(folder));
//   ... write in->Fd() or copy onto in->Path() ...
//   auto path = TRY(in->Commit(names, "clip.mp4"));  // folder/clip.mp4, or clip-2.mp4 …
//   // dropped without a commit, the hidden file is removed
#include <filesystem>
#include <memory>
#include <string_view>

#include "studio/core/error.h"
#include "studio/core/fd.h"

namespace studio {

class FreeNames;

class IncomingFile {
  public:
    // An empty hidden file in `folder`, open for writing.
    static Result<std::unique_ptr<IncomingFile>> Create(const std::filesystem::path& folder);
    ~IncomingFile();
    IncomingFile(const IncomingFile&) = delete;
    IncomingFile& operator=(const IncomingFile&) = delete;

    int Fd() const { return fd_.Get(); }
    const std::filesystem::path& Path() const { return tmp_; }
    // Closes the file and moves it under the next free name for `name`, never over another
    // file. Returns the final path; on an error the hidden file is gone.
    Result<std::filesystem::path> Commit(FreeNames& names, std::string_view name);

  private:
    IncomingFile(std::filesystem::path tmp, UniqueFd fd) : tmp_(std::move(tmp)), fd_(std::move(fd)) {}
    std::filesystem::path tmp_;
    UniqueFd fd_;
    bool done_ = false;
};

// True for the hidden name of an incoming file.
bool IsIncomingName(std::string_view name);

// A hidden name beside `target` for a job's temporary file (a render's sound mixed aside, a
// segment being encoded, an engine's partial output), ending in `ext` so that the tools still
// pick the format from it: ".<target name>~scratch-<pid>-<unique>~<ext>". It names its writer's
// process, so that the next start removes it once that process is gone; listings never show it.
std::filesystem::path ScratchPath(const std::filesystem::path& target, std::string_view ext);
// True for a name made by ScratchPath.
bool IsScratchName(std::string_view name);

// Removes what writers that are gone (a studio killed, even one not yet reaped) left behind in
// every folder of every project under the root, its working folder included: incoming files,
// scratch files, and the claims of unfinished outputs (the marker, the empty claimed file, the
// output's hidden part). A claimed file that is not empty was finished: it stays and is listed
// again. Linked folders are not entered. Returns how many entries were removed.
int RemoveIncomingLeftovers(const std::filesystem::path& projectsRoot);

// The same for the scratch files and folders that jobs keep in `folder` (the temporary folder).
int RemoveScratchLeftovers(const std::filesystem::path& folder);

}  // namespace studio

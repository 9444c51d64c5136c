#pragma once
// A file name claimed in a project folder for a file that a job writes later. Jobs choose their
// output names when the request is accepted but write much later; without a claim two accepted
// jobs could be given one name and the later would overwrite the earlier.
//
// The name is created at once, empty and exclusively, so every other producer (UniquePath,
// uploads, other jobs) moves past it; a hidden marker beside it keeps the empty file out of the
// media listing and the summaries until the job commits the finished file.
//
//   auto r = TRY(Reservation::Claim(folder, "plan.mp4"));   // folder/plan.mp4, or plan-2.mp4 …
//   ... write the output to a temporary name and rename it onto r->Path() ...
//   r->Commit();           // the file is finished: only the marker goes
//   // a reservation dropped uncommitted removes the file at its name and the marker
//
// The marker holds the claimer's process id, so that the claims of a studio that died are
// cleared at the next start (RemoveIncomingLeftovers).
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

class Reservation {
  public:
    // Shared, because job bodies (copyable functions) carry it from the request to the job.
    static Result<std::shared_ptr<Reservation>> Claim(const std::filesystem::path& folder, std::string_view name);

    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The file at path() is the finished output: it stays and is listed from now on.
    void Commit();
    // Gives the name up: removes whatever was written at it and the marker. Also what dropping an
    // uncommitted reservation does, so a failed, cancelled or never-run job leaves nothing.
    void Release();

  private:
    explicit Reservation(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
    bool open_ = true;
};

// The hidden marker of a claimed file: ".<name>.reserved" in the same folder.
std::filesystem::path ReservationMarker(const std::filesystem::path& file);
// The file name a marker stands for ("" when the name is not a marker).
std::string ReservedName(std::string_view markerName);

}  // namespace studio

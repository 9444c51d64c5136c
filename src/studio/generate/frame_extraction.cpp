/*
 * Turns a list of times in a project video into one job that writes a JPEG per time. Paths, media
 * kind and the number of times are checked while the request is handled, so bad input returns an
 * error and submits nothing. The job body then takes the times in order, and each still goes
 * through claim, ffmpeg, commit, origin record and output list before the next begins. The first
 * failure ends the job and leaves the earlier stills in place.
 */
#include "studio/generate/frame_extraction.h"

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/generate/generation.h"
#include "studio/jobs/jobs.h"
#include "studio/media/previews.h"
#include "studio/media/probe.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace fsys = std::filesystem;

std::string FrameName(std::string_view base, double seconds) {
    // Negative times share one name whatever their value, so -0.1 and -7 in one request differ
    // only by what the claim adds.
    if (seconds < 0) return std::string(base) + "-fin";
    // The width of 6 counts the point and both decimals: 3.5 gives 003.50, and 1234.5 simply grows
    // to 1234.50.
    return fmt::format("{}-{:06.2f}s", base, seconds);
}

Result<Job> ExtractFrames(const GenerationDeps& s, std::string_view projectID, std::string_view video,
                          const std::vector<double>& times, std::string_view folder) {
    fsys::path source = TRY(s.projects->Resolve(projectID, video));
    if (KindOf(source.filename().string()) != "video") return Fail(codes::kNotAVideo);
    if (times.empty() || times.size() > kMaxFrameTimes) return Fail(codes::kTimesInvalid);
    // A playlist or a script under a video's name is refused before any job (ffmpeg would refuse it
    // in the job anyway: MediaInput).
    if (auto probed = ProbeDuration(source); !probed && probed.error().Is(codes::kMediaUnreadable))
        return Fail(codes::kMediaUnreadable, video);
    fsys::path dest = TRY(s.projects->Resolve(projectID, folder.empty() ? std::string_view("images-depart") : folder));
    (void)MakeDirs(dest, 0755);
    std::string file = source.filename().string();
    std::string base = source.stem().string();

    std::string id(projectID), from(video);
    // The body runs after this call has returned, so it captures strings and a copy of the times,
    // not the caller's views and references.
    JobBody body = [d = DepsOf(s), id, from, source, dest, base, times](JobCtx& ctx) -> Result<> {
        CancelSignal cancel = ctx.Cancelled();
        for (size_t i = 0; i < times.size(); ++i) {
            double t = times[i];
            // Claimed, so that two extractions running side by side never share a name.
            auto out = TRY(Reservation::Claim(dest, FrameName(base, t) + ".jpg"));
            TRY(ProduceInto(*out, ctx, [&]() -> Result<> {
                auto made = ExtractFrame(source, out->Path(), t, &cancel);
                if (!made) ctx.Logf("{}", made.error().text);  // ffmpeg's own words, for the log
                return made;
            }));
            std::string rel = ProjectRelative(*d.projects, id, out->Path());
            RecordSource(*d.projects, id, rel, {{"engine", "ffmpeg"}, {"from", from}, {"time", t}});
            ctx.AddOutput(rel);
            // Counted after the still is recorded: a failure on the third of three times leaves
            // progress at 2/3.
            ctx.Progress(static_cast<double>(i + 1) / static_cast<double>(times.size()), "");
        }
        return {};
    };
    return s.jobs->Submit({.lane = "cpu",
                           .type = "frames",
                           .project = id,
                           .title = "Images extraites · " + file,
                           .titleKey = "frames",
                           .titleArgs = {{"file", file}},
                           .run = std::move(body)});
}

}  // namespace studio

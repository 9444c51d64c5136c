// GET /api/projects/{id}/thumb, /wave and /probe: cached previews and durations of project media.
#include <sys/stat.h>

#include <functional>

#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/http/static_files.h"
#include "studio/media/previews.h"
#include "studio/media/probe.h"
#include "studio/projects/project_store.h"

namespace studio::http {
namespace {

struct ProbeReply {
    double duration = 0;
};

using MakePreview = std::function<Result<std::filesystem::path>(const std::filesystem::path& projectDir,
                                                                const std::filesystem::path& source)>;

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::http::ProbeReply> = std::tuple{
    json::field("duration", &http::ProbeReply::duration),
};

namespace studio::http {
namespace {

// Resolution errors are the client's (400/404); anything after that, from a missing ffmpeg to
// a file it cannot decode, is ours to report as 500.
Route previewRoute(Studio& s, MakePreview make) {
    // The route owns its copy of the preview maker but only refers to the Studio, which must
    // outlive it.
    return [&s, make = std::move(make)](Request& req, Response& res) {
        const std::string id = req.Param("id");
        auto source = s.projects->Resolve(id, req.Query("path"));
        if (!source) return WriteError(res, 0, source.error());
        // The project folder is looked up as well because the maker needs it besides the source
        // file. Both lookups come before any media work, so a bad id or path costs no preview.
        auto dir = s.projects->Dir(id);
        if (!dir) return WriteError(res, 0, dir.error());
        auto preview = make(*dir, *source);
        if (!preview) return WriteError(res, 500, preview.error());
        auto body = FileSource(*preview);
        if (!body) return WriteError(res, 500, body.error());
        // From here on the reply is about the preview, not the source: its name, its bytes and its
        // modification time.
        Content c{preview->filename().string(), *body, std::nullopt, ""};
        struct stat st {};
        // A failed stat is tolerated: the preview is served without a modification time.
        if (::stat(preview->c_str(), &st) == 0) c.modified = st.st_mtime;
        // Set only once the preview is open, so the error replies above do not carry a caching
        // time of 86400 seconds, one day. "private" keeps project media out of shared caches.
        res.headers.Set("Cache-Control", "private, max-age=86400");
        ServeContent(req, res, c);
    };
}

}  // namespace

void RegisterPreviewRoutes(Router& r, Studio& s) {
    // Thumbnails and waveforms differ only in the function that makes them; lookup, errors and
    // caching are shared.
    r.Handle("GET /api/projects/{id}/thumb", previewRoute(s, Thumbnail));
    r.Handle("GET /api/projects/{id}/wave", previewRoute(s, Waveform));
    r.Handle("GET /api/projects/{id}/probe", [&s](Request& req, Response& res) {
        auto source = s.projects->Resolve(req.Param("id"), req.Query("path"));
        if (!source) return WriteError(res, 0, source.error());
        // Duration's result goes into the reply unchecked, so only a path that does not resolve
        // gives an error here.
        WriteJSON(res, 200, ProbeReply{Duration(*source)});
    });
}

}  // namespace studio::http

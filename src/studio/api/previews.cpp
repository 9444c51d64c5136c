#include <sys/stat.h>

#include <functional>

#include "studio/api/media.h"

#include "studio/app/studio.h"
#include "studio/http/static_files.h"
#include "studio/media/previews.h"
#include "studio/media/probe.h"
#include "studio/projects/project_store.h"

namespace studio::api {
namespace {

struct ProbeReply {
    double duration = 0;
};

using MakePreview = std::function<Result<std::filesystem::path>(const std::filesystem::path& projectDir,
                                                                const std::filesystem::path& source)>;

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::ProbeReply> = std::tuple{
    json::field("duration", &api::ProbeReply::duration),
};

namespace studio::api {
namespace {

// Resolution errors are the client's (400/404); anything after that, from a missing ffmpeg to
// a file it cannot decode, is ours to report as 500.
void servePreview(Studio& s, Request& req, Response& res, const MakePreview& make) {
    const std::string id = req.Param("id");
    auto source = s.projects->Resolve(id, req.Query("path"));
    if (!source) return reply(res, source.error());
    auto dir = s.projects->Dir(id);
    if (!dir) return reply(res, dir.error());
    auto preview = make(*dir, *source);
    if (!preview) return reply(res, preview.error(), 500);
    auto body = http::FileSource(*preview);
    if (!body) return reply(res, body.error(), 500);
    http::Content c{preview->filename().string(), *body, std::nullopt, ""};
    struct stat st {};
    if (::stat(preview->c_str(), &st) == 0) c.modified = st.st_mtime;
    res.headers.Set("Cache-Control", "private, max-age=86400");
    http::ServeContent(req, res, c);
}

}  // namespace

void MediaThumb(Studio& s, Request& req, Response& res) { servePreview(s, req, res, Thumbnail); }

void MediaWave(Studio& s, Request& req, Response& res) { servePreview(s, req, res, Waveform); }

void MediaProbe(Studio& s, Request& req, Response& res) {
    auto source = s.projects->Resolve(req.Param("id"), req.Query("path"));
    if (!source) return reply(res, source.error());
    reply(res, ProbeReply{Duration(*source)});
}

}  // namespace studio::api

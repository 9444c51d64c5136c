#include <sys/stat.h>

#include <functional>

#include "studio/api/media.h"

#include "studio/app/studio.h"
#include "studio/core/codes.h"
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

// A file ffmpeg ran on but could not make a preview of is the client's to fix: it is not media of
// that kind. A missing ffmpeg, a timeout or a crash is ours.
Error previewError(const Error& e, int& status) {
    status = 500;
    if (e.Is(codes::kFileNotFound)) status = 404;
    if (e.Is(codes::kMediaUnreadable)) status = 400;
    if (e.text.starts_with("exit status") || e.Is(codes::kNoOutput)) {
        status = 400;
        return Error::Message(codes::kMediaUnreadable, "no preview can be made of this file (" + e.text + ")");
    }
    return e;
}

// Resolution errors and files that are missing or not media are the client's (400/404); the
// rest, from a missing ffmpeg on, is ours to report as 500.
void servePreview(Studio& s, Request& req, Response& res, const MakePreview& make) {
    const std::string id = req.Param("id");
    auto source = s.projects->Resolve(id, req.Query("path"));
    if (!source) return reply(res, source.error());
    auto dir = s.projects->Dir(id);
    if (!dir) return reply(res, dir.error());
    struct stat src {};
    if (::stat(source->c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return reply(res, Error::Of(codes::kFileNotFound));
    auto preview = make(*dir, *source);
    if (!preview) {
        int status = 0;
        Error e = previewError(preview.error(), status);
        return reply(res, e, status);
    }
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

/*
 * Starts publishing one project file: the id from the URL and the path from the body go to Share,
 * and the job it returns is answered with 202, because the work is still to be done.
 */
#include "studio/api/share.h"

#include "studio/app/studio.h"
#include "studio/backup/share.h"

namespace studio::api {
namespace {

struct ShareBody {
    std::string path;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::ShareBody> = std::tuple{
    json::field("path", &api::ShareBody::path),
};

namespace studio::api {

void ShareFile(Studio& s, Request& req, Response& res) {
    ShareBody body;
    if (auto read = ReadJSON(req, body); !read) return reply(res, read.error());
    reply(res, Share(*s.projects, *s.cfg, *s.jobs, req.Param("id"), body.path), 202);
}

}  // namespace studio::api

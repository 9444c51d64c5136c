/*
 * Turns requests about backup targets into calls on the backup module. Where there is a body it is
 * read first, so malformed JSON is answered before any work starts. Values and errors both leave
 * through reply, and backup and restore answer 202 because they go on as jobs. The JSON field
 * tables sit between two openings of the namespace because a specialisation must be declared in a
 * scope that encloses studio::json.
 */
#include "studio/api/backups.h"

#include "studio/app/studio.h"
#include "studio/backup/backup.h"
#include "studio/backup/restore.h"

namespace studio::api {
namespace {

struct BackupBody {
    std::string target;
};
struct RestoreBody {
    std::string project;
};
struct RemoteProjectList {
    std::vector<std::string> projects;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::BackupBody> = std::tuple{
    json::field("target", &api::BackupBody::target),
};
template <>
inline constexpr auto studio::json::fields<studio::api::RestoreBody> = std::tuple{
    json::field("project", &api::RestoreBody::project),
};
template <>
inline constexpr auto studio::json::fields<studio::api::RemoteProjectList> = std::tuple{
    json::field("projects", &api::RemoteProjectList::projects),
};

namespace studio::api {

void ConnectTarget(Studio& s, Request& req, Response& res) {
    reply(res, ConnectBackup(s.Backup(), req.Param("id")), 202);
}

// Here the path's id is the project and the body names the target; RestoreFromTarget has them the
// other way round.
void BackUpProject(Studio& s, Request& req, Response& res) {
    BackupBody body;
    if (auto d = ReadJSON(req, body); !d) return reply(res, d.error());
    reply(res, BackupProject(s.Backup(), req.Param("id"), body.target), 202);
}

void ListTargetProjects(Studio& s, Request& req, Response& res) {
    auto names = RemoteProjects(s.Backup(), req.Param("id"));
    if (!names) return reply(res, names.error());
    reply(res, RemoteProjectList{std::move(*names)});
}

void RestoreFromTarget(Studio& s, Request& req, Response& res) {
    RestoreBody body;
    if (auto d = ReadJSON(req, body); !d) return reply(res, d.error());
    reply(res, RestoreProject(s.Backup(), req.Param("id"), body.project), 202);
}

}  // namespace studio::api

#pragma once
// Backup targets at work: the connection of an OAuth service, the backup of a project, the
// projects a target holds and their restore. The targets themselves are edited through the
// settings, their passwords through the secrets endpoint.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ConnectTarget(Studio& s, Request& req, Response& res);       // POST /api/backups/{id}/connect
void BackUpProject(Studio& s, Request& req, Response& res);       // POST /api/projects/{id}/backup
void ListTargetProjects(Studio& s, Request& req, Response& res);  // GET /api/backups/{id}/projects
void RestoreFromTarget(Studio& s, Request& req, Response& res);   // POST /api/backups/{id}/restore

}  // namespace studio::api

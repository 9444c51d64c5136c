#pragma once
// The project endpoints: list, page, create, read and edit projects, replace the shot list, and
// the summary the dashboard shows.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListProjects(Studio& s, Request& req, Response& res);
void PageProjects(Studio& s, Request& req, Response& res);
void CreateProject(Studio& s, Request& req, Response& res);
void UpdateProject(Studio& s, Request& req, Response& res);
void ReplaceShots(Studio& s, Request& req, Response& res);
void ProjectSummary(Studio& s, Request& req, Response& res);

}  // namespace studio::api

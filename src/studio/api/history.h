#pragma once
// A project's history: the paged list, undo, redo and restore to a point.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ProjectHistory(Studio& s, Request& req, Response& res);
void UndoProjectChange(Studio& s, Request& req, Response& res);
void RedoProjectChange(Studio& s, Request& req, Response& res);
void RestoreProjectPoint(Studio& s, Request& req, Response& res);

}  // namespace studio::api

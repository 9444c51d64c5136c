#pragma once
// POST /api/pick-files, /api/reveal and /api/open-link: the native file dialog, an item shown in
// the file manager, and the few outside links the studio agrees to open.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void PickFiles(Studio& s, Request& req, Response& res);  // waits while the dialog is open
void Reveal(Studio& s, Request& req, Response& res);
void OpenLink(Studio& s, Request& req, Response& res);

}  // namespace studio::api

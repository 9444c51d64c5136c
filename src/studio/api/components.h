#pragma once
// The component catalogue with its detection, the start of an install, and the downloads view
// (install jobs paused, resumed, retried or dismissed).
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListComponents(Studio& s, Request& req, Response& res);
void InstallComponent(Studio& s, Request& req, Response& res);
void ListDownloads(Studio& s, Request& req, Response& res);
void ActOnDownload(Studio& s, Request& req, Response& res);  // {action}: pause, resume, retry, dismiss

}  // namespace studio::api

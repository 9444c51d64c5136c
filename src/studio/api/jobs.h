#pragma once
// The job list, pages, one job, its log and its cancellation.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListJobs(Studio& s, Request& req, Response& res);
void PageJobs(Studio& s, Request& req, Response& res);
void GetJob(Studio& s, Request& req, Response& res);
void JobLog(Studio& s, Request& req, Response& res);
void CancelJob(Studio& s, Request& req, Response& res);

}  // namespace studio::api

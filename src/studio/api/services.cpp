#include "studio/api/services.h"

#include "studio/app/studio.h"
#include "studio/jobs/jobs.h"
#include "studio/services/services.h"

namespace studio::api {

void ListServices(Studio& s, Request&, Response& res) { reply(res, s.services->States()); }

void ActOnService(Studio& s, Request& req, Response& res) {
    if (auto e = s.services->Act(req.Param("id"), req.Param("action")); !e) return reply(res, e.error());
    s.jobs->MemoryFreed();  // a stopped or emptied server may let a job waiting for memory start
    reply(res, s.services->States());
}

}  // namespace studio::api

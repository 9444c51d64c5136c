#include "studio/api/services.h"

#include "studio/app/studio.h"
#include "studio/jobs/jobs.h"
#include "studio/services/comfy_hosts.h"
#include "studio/services/services.h"

namespace studio::api {

void ListServices(Studio& s, Request&, Response& res) { reply(res, s.services->States()); }

void ActOnService(Studio& s, Request& req, Response& res) {
    if (auto e = s.services->Act(req.Param("id"), req.Param("action")); !e) return reply(res, e.error());
    s.jobs->MemoryFreed();  // a stopped or emptied server may let a job waiting for memory start
    reply(res, s.services->States());
}

void ListHosts(Studio& s, Request&, Response& res) { reply(res, s.services->Hosts().States()); }

void TestHost(Studio& s, Request& req, Response& res) {
    auto state = s.services->Hosts().Probe(std::string(req.Param("id")));
    if (!state) return reply(res, state.error());
    reply(res, *state);
}

}  // namespace studio::api

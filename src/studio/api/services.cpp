#include "studio/api/services.h"

#include <algorithm>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/services/comfy_hosts.h"
#include "studio/services/model_hosts.h"
#include "studio/services/services.h"

namespace studio::api {

void ListServices(Studio& s, Request&, Response& res) { reply(res, s.services->States()); }

void ActOnService(Studio& s, Request& req, Response& res) {
    if (auto e = s.services->Act(req.Param("id"), req.Param("action")); !e) return reply(res, e.error());
    s.jobs->MemoryFreed();  // a stopped or emptied server may let a job waiting for memory start
    reply(res, s.services->States());
}

// ComfyUI servers first, the studio's own leading, then the model servers.
void ListHosts(Studio& s, Request&, Response& res) {
    auto all = s.services->Hosts().States();
    for (auto& m : s.services->ModelServers().States()) all.push_back(std::move(m));
    reply(res, all);
}

// One id names one host across both kinds (the settings refuse a shared one).
void TestHost(Studio& s, Request& req, Response& res) {
    std::string id(req.Param("id"));
    auto models = s.cfg->Get().modelHosts;
    bool model = std::ranges::any_of(models, [&](const EngineHost& h) { return h.id == id; });
    // A host answers on a thread of its own: a slow one is shown "testing" and the card asks again.
    auto state = model ? s.services->ModelServers().Test(id, ComfyHosts::kTestWait)
                       : s.services->Hosts().Test(id, ComfyHosts::kTestWait);
    if (!state) return reply(res, state.error());
    reply(res, *state);
}

}  // namespace studio::api

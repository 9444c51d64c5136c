#include "studio/app/studio.h"

#include "studio/agent/agent.h"
#include "studio/backup/backup.h"
#include "studio/config/settings.h"
#include "studio/generate/generation.h"
#include "studio/jobs/jobs.h"
#include "studio/ledger/ledger.h"
#include "studio/projects/incoming.h"
#include "studio/projects/project_store.h"
#include "studio/services/llm_service.h"
#include "studio/services/services.h"

namespace studio {

Studio::Studio() = default;
Studio::~Studio() = default;

GenerationDeps Studio::Generation() const {
    return {.cfg = cfg.get(), .projects = projects, .jobs = jobs, .services = services, .ledger = ledger};
}

BackupDeps Studio::Backup() const { return {.cfg = cfg.get(), .projects = projects, .jobs = jobs}; }

// The shutdown path: a server the user started outside the studio keeps running.
void Studio::FreeAll() {
    if (services) services->FreeOwn();
}

std::unique_ptr<Studio> New() {
    auto s = std::make_unique<Studio>();
    s->cfg = Config::Load();
    s->projects = std::make_shared<studio::Projects>(*s->cfg);
    s->ledger = std::make_shared<studio::Ledger>(*s->cfg, *s->projects);
    // Uploads and imports cut short by a crash left hidden files behind; nobody finishes them.
    RemoveIncomingLeftovers(s->projects->Root());
    std::error_code ec;
    if (auto tmp = std::filesystem::temp_directory_path(ec); !ec) RemoveScratchLeftovers(tmp);
    s->jobs = Jobs::OpenDefault();
    s->services = std::make_shared<studio::Services>(*s->cfg);
    s->services->Add(std::make_shared<LLMService>(*s->cfg));
    s->agent = std::make_shared<studio::Agent>(s->Generation());
    return s;
}

}  // namespace studio

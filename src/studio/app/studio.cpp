#include "studio/app/studio.h"

#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"
#include "studio/services/services.h"

namespace studio {

Studio::Studio() = default;
Studio::~Studio() = default;

// The shutdown path: a server the user started outside the studio keeps running.
void Studio::FreeAll() {
    if (Services) Services->FreeOwn();
}

std::unique_ptr<Studio> New() {
    auto s = std::make_unique<Studio>();
    s->Cfg = Config::LoadConfig();
    s->Projects = std::make_shared<studio::Projects>(*s->Cfg);
    s->Jobs = Jobs::NewJobs();
    s->Services = std::make_shared<studio::Services>(*s->Cfg);
    return s;
}

}  // namespace studio

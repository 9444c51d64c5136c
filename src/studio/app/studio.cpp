#include "studio/app/studio.h"

#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"

namespace studio {

Studio::Studio() = default;
Studio::~Studio() = default;

void Studio::FreeAll() {}

std::unique_ptr<Studio> New() {
    auto s = std::make_unique<Studio>();
    s->Cfg = Config::LoadConfig();
    s->Projects = std::make_shared<studio::Projects>(*s->Cfg);
    s->Jobs = Jobs::NewJobs();
    return s;
}

}  // namespace studio

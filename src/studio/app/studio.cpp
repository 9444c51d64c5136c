#include "studio/app/studio.h"

#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"

namespace studio {

Studio::Studio() = default;
Studio::~Studio() = default;

void Studio::FreeAll() {}

std::unique_ptr<Studio> New() {
    auto s = std::make_unique<Studio>();
    s->Cfg = Config::LoadConfig();
    s->Jobs = Jobs::NewJobs();
    return s;
}

}  // namespace studio

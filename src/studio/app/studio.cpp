#include "studio/app/studio.h"

#include "studio/config/settings.h"

namespace studio {

Studio::Studio() = default;
Studio::~Studio() = default;

void Studio::FreeAll() {}

std::unique_ptr<Studio> New() {
    auto s = std::make_unique<Studio>();
    s->Cfg = Config::LoadConfig();
    return s;
}

}  // namespace studio

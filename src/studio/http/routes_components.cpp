// The component catalogue with its detection, and the start of an install.
#include "studio/app/studio.h"
#include "studio/components/component.h"
#include "studio/components/install.h"
#include "studio/config/settings.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"

namespace studio::http {

void registerComponentRoutes(Router& r, Studio& s) {
    r.handle("GET /api/components", [&s](Request&, Response& res) {
        writeJSON(res, 200, DetectAll(s.Cfg->Get().ModelsRoot));
    });
    r.handle("POST /api/components/{id}/install", [&s](Request& req, Response& res) {
        auto j = InstallAttempt(*s.Jobs, CurrentInstallPlace(s.Cfg->Get().ModelsRoot), req.param("id"), 1);
        if (!j) return fail(res, 0, j.error());
        writeJSON(res, 202, *j);
    });
}

}  // namespace studio::http

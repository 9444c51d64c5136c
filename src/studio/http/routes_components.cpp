// The component catalogue with its detection, and the start of an install.
#include "studio/app/studio.h"
#include "studio/components/component.h"
#include "studio/components/install.h"
#include "studio/config/settings.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"

namespace studio::http {

void RegisterComponentRoutes(Router& r, Studio& s) {
    r.Handle("GET /api/components", [&s](Request&, Response& res) {
        WriteJSON(res, 200, DetectAll(s.cfg->Get().modelsRoot));
    });
    r.Handle("POST /api/components/{id}/install", [&s](Request& req, Response& res) {
        // The models folder is read from the settings on each request, so a changed folder applies
        // to the next install without registering again. The reply is 202 with the job, as the
        // install is tracked through it.
        auto j = InstallAttempt(*s.jobs, CurrentInstallPlace(s.cfg->Get().modelsRoot), req.Param("id"), 1);
        if (!j) return WriteError(res, 0, j.error());
        WriteJSON(res, 202, *j);
    });
}

}  // namespace studio::http

// GET /api/services and POST /api/services/{id}/{action}: the local engine servers.
#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/services/services.h"

namespace studio::http {

void registerServicesRoutes(Router& r, Studio& s) {
    r.handle("GET /api/services", [&s](Request&, Response& res) { writeJSON(res, 200, s.Services->States()); });
    r.handle("POST /api/services/{id}/{action}", [&s](Request& req, Response& res) {
        if (auto e = s.Services->Act(req.param("id"), req.param("action")); !e) return fail(res, 0, e.error());
        writeJSON(res, 200, s.Services->States());
    });
}

}  // namespace studio::http

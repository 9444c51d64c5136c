// GET /api/services and POST /api/services/{id}/{action}: the local engine servers.
#include "studio/app/studio.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/services/services.h"

namespace studio::http {

void RegisterServicesRoutes(Router& r, Studio& s) {
    r.Handle("GET /api/services", [&s](Request&, Response& res) { WriteJSON(res, 200, s.services->States()); });
    // A failed action replies with its error alone. A successful one replies with the states of
    // the services, read after the action and in the same form as the GET, so a client needs no
    // second request.
    r.Handle("POST /api/services/{id}/{action}", [&s](Request& req, Response& res) {
        if (auto e = s.services->Act(req.Param("id"), req.Param("action")); !e) return WriteError(res, 0, e.error());
        WriteJSON(res, 200, s.services->States());
    });
}

}  // namespace studio::http

/*
 * Collects the routes of all areas in one Router, then moves it into an immutable, shared Handler
 * together with the file tree and port. Routes hold the Studio by reference, so it must outlive
 * the handler.
 */
#include "studio/http/routes.h"

#include "studio/http/routes_internal.h"

namespace studio::http {

std::shared_ptr<const Handler> BuildHandler(Studio& studio, const FileTree& tree, int port) {
    Router r;
    RegisterSettingsRoutes(r, studio);
    RegisterJobRoutes(r, studio);
    RegisterComponentRoutes(r, studio);
    RegisterDownloadRoutes(r, studio);
    RegisterProjectRoutes(r, studio);
    RegisterMediaRoutes(r, studio);
    RegisterMediaUploadRoutes(r, studio);
    RegisterSummaryRoutes(r, studio);
    RegisterDesktopRoutes(r, studio);
    RegisterServicesRoutes(r, studio);
    RegisterPreviewRoutes(r, studio);
    RegisterElevenLabsRoutes(r, studio);
    return std::make_shared<const Handler>(std::move(r), tree, port);
}

}  // namespace studio::http

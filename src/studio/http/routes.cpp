#include "studio/http/routes.h"

#include "studio/http/routes_internal.h"

namespace studio::http {

std::shared_ptr<const Handler> BuildHandler(Studio& studio, const FileTree& tree, int port) {
    Router r;
    registerSettingsRoutes(r, studio);
    registerJobRoutes(r, studio);
    registerComponentRoutes(r, studio);
    registerDownloadRoutes(r, studio);
    registerProjectRoutes(r, studio);
    registerMediaRoutes(r, studio);
    registerMediaUploadRoutes(r, studio);
    registerSummaryRoutes(r, studio);
    registerDesktopRoutes(r, studio);
    registerServicesRoutes(r, studio);
    registerPreviewRoutes(r, studio);
    registerElevenLabsRoutes(r, studio);
    return std::make_shared<const Handler>(std::move(r), tree, port);
}

}  // namespace studio::http

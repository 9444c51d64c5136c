/*
 * Declares the functions through which BuildHandler fills a single Router, one call per area.
 * Routes may keep the Studio reference they are given, so it has to live as long as the router or
 * any handler built from it.
 */
#pragma once
// One registration function per area, each in its own routes_<area>.cpp.
#include "studio/http/router.h"

namespace studio {
struct Studio;
}

namespace studio::http {

void RegisterSettingsRoutes(Router& r, Studio& s);
void RegisterJobRoutes(Router& r, Studio& s);
void RegisterComponentRoutes(Router& r, Studio& s);
void RegisterDownloadRoutes(Router& r, Studio& s);
void RegisterProjectRoutes(Router& r, Studio& s);
void RegisterMediaRoutes(Router& r, Studio& s);
void RegisterMediaUploadRoutes(Router& r, Studio& s);
void RegisterSummaryRoutes(Router& r, Studio& s);
void RegisterDesktopRoutes(Router& r, Studio& s);
void RegisterServicesRoutes(Router& r, Studio& s);
void RegisterPreviewRoutes(Router& r, Studio& s);
void RegisterElevenLabsRoutes(Router& r, Studio& s);

}  // namespace studio::http

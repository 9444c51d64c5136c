#pragma once
// One registration function per area, each in its own routes_<area>.cpp.
#include "studio/http/router.h"

namespace studio {
struct Studio;
}

namespace studio::http {

void registerSettingsRoutes(Router& r, Studio& s);
void registerJobRoutes(Router& r, Studio& s);
void registerComponentRoutes(Router& r, Studio& s);
void registerDownloadRoutes(Router& r, Studio& s);
void registerProjectRoutes(Router& r, Studio& s);
void registerMediaRoutes(Router& r, Studio& s);
void registerMediaUploadRoutes(Router& r, Studio& s);
void registerSummaryRoutes(Router& r, Studio& s);
void registerDesktopRoutes(Router& r, Studio& s);
void registerServicesRoutes(Router& r, Studio& s);
void registerPreviewRoutes(Router& r, Studio& s);
void registerElevenLabsRoutes(Router& r, Studio& s);

}  // namespace studio::http

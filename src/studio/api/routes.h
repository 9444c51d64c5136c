#pragma once
// The studio's API: every endpoint in one route table, served by the transport's handler.
#include <memory>

#include "studio/http/handler.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void AddRoutes(http::Router& r, Studio& s);

// The handler with every route, the interface files and the guard for `port`.
std::shared_ptr<const http::Handler> BuildHandler(Studio& studio, const http::FileTree& tree, int port);

}  // namespace studio::api

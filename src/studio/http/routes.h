#pragma once
// The studio's handler with every route of every subsystem registered.
#include <memory>

#include "studio/http/handler.h"

namespace studio {
struct Studio;
}

namespace studio::http {

std::shared_ptr<const Handler> BuildHandler(Studio& studio, const FileTree& tree, int port);

}  // namespace studio::http

#pragma once
// A GInputStream over a reply body that is read in ranges (a project file, a large embedded
// file), so that WebKit pulls it piece by piece instead of the whole file sitting in memory.
#include <memory>

typedef struct _GInputStream GInputStream;

namespace studio::http {
class BodySource;
}

namespace studio::desktop {

// A new stream (full reference) reading `source` from its start to its end.
GInputStream* NewSourceStream(std::shared_ptr<http::BodySource> source);

}  // namespace studio::desktop

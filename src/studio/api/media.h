#pragma once
// The media library endpoints: listing, import of local files, uploads, metadata, archive, the
// file itself (ranges, conditional requests, download), and its cached previews and duration.
#include "studio/api/reply.h"

namespace studio {
struct Studio;
}

namespace studio::api {

void ListMedia(Studio& s, Request& req, Response& res);
void ImportMedia(Studio& s, Request& req, Response& res);
void UploadMedia(Studio& s, Request& req, Response& res);  // multipart, streamed into a standard folder
void SetMediaMetadata(Studio& s, Request& req, Response& res);
void ArchiveMediaPath(Studio& s, Request& req, Response& res);
void ServeMediaFile(Studio& s, Request& req, Response& res);
void MediaThumb(Studio& s, Request& req, Response& res);
void MediaWave(Studio& s, Request& req, Response& res);
void MediaProbe(Studio& s, Request& req, Response& res);

}  // namespace studio::api

#pragma once
// What the cloud engine clients share: their base addresses, the tail that turns a reply into
// a file, output downloads and data addresses for uploaded images.
#include <filesystem>
#include <string>
#include <string_view>

#include "studio/core/error.h"
#include "studio/net/http_client.h"

namespace studio {

class JobCtx;

// The services' public addresses; ORVALIS_ELEVENLABS_BASE_URL and ORVALIS_REPLICATE_BASE_URL
// replace them (tests, proxies). No trailing "/".
std::string ElevenLabsBaseURL();
std::string ReplicateBaseURL();

// Sends the request with its reply headed for `dest`. A 2xx reply is written to a hidden file
// beside `dest` and renamed over it once complete, so `dest` never holds a partial file.
// Any other status fails with "HTTP_%d: %s" and the first `errorBytes` of the body, trimmed.
// A 2xx reply that is empty, or is JSON or HTML instead of a media file, fails with "NO_OUTPUT".
// `key` is masked out of error texts. With a context, download progress is reported to it.
Result<> SaveBody(net::Request req, const std::filesystem::path& dest, std::string_view key, JobCtx* ctx,
                  size_t errorBytes = 2000);

// GET of an output address (https only, else "DOWNLOAD_URL_NOT_HTTPS" without a request) into
// `dest` through SaveBody. No key is sent; redirects to https are followed.
Result<> Download(std::string_view url, const std::filesystem::path& dest, JobCtx* ctx = nullptr);

// "data:<type>;base64,<file>": image/jpeg for .jpg/.jpeg, image/webp for .webp, else image/png.
Result<std::string> DataURI(const std::filesystem::path& path);
// The media type DataURI gives the file's extension.
std::string ImageMediaType(const std::filesystem::path& path);

// "HTTP_<status>: <start of body>" with the body cut to `limit` bytes (at a character
// boundary), trimmed, and any occurrence of `key` replaced by "***".
Error HttpError(long status, std::string_view body, size_t limit, std::string_view key);
// The text with every occurrence of the key replaced by "***".
std::string MaskKey(std::string text, std::string_view key);

// The host (and port) of an address, for log lines.
std::string HostOf(std::string_view url);

std::string Base64Encode(std::string_view data);
// Standard alphabet with padding; "illegal base64 data at input byte N" on anything else.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace studio

/*
 * Asks for one image and stores it at the destination. References are sent as a multipart form, a
 * bare prompt as JSON; the two branches then share the key, the cancellation and the sending. The
 * reply is held in memory because the image is named inside its JSON: base64 data is decoded and
 * written atomically, an address is handed to Download.
 */
#include "studio/generate/cloud_openai.h"

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/generate/cloud_common.h"
#include "studio/jobs/job_ctx.h"
#include "studio/net/http_client.h"

namespace studio {
namespace {

// Limits the error text only; a successful reply is decoded in full.
constexpr size_t kErrorBytes = 500;

// Either field may be empty after decoding; b64 is preferred and url is used only without it.
struct imageItem {
    std::string b64, url;
};
struct imageReply {
    std::vector<imageItem> data;
};

}  // namespace
}  // namespace studio

// These stand before OpenAIImage because a specialization must be declared before its first use.
// The unnamed namespace's types can still be named through studio:: in this file.
template <>
inline constexpr auto studio::json::fields<studio::imageItem> = std::tuple{
    json::field("b64_json", &studio::imageItem::b64),
    json::field("url", &studio::imageItem::url),
};
template <>
inline constexpr auto studio::json::fields<studio::imageReply> = std::tuple{
    json::field("data", &studio::imageReply::data),
};

namespace studio {

// Only the comparison counts, not the ratio: 768x1344 and 1x2 both give 1024x1536, and 0x0 counts
// as square.
std::string_view OpenAISize(int width, int height) {
    if (width < height) return "1024x1536";
    if (height < width) return "1536x1024";
    return "1024x1024";
}

Result<> OpenAIImage(JobCtx& ctx, std::string_view prompt, const std::vector<std::filesystem::path>& refs, int width,
                     int height, const std::filesystem::path& dest, const Settings& settings) {
    std::string apiKey = TRY(Key("openai"));
    // Trailing slashes are removed so that a base with or without one gives a single "/" before
    // "images".
    std::string base = settings.openaiBaseUrl;
    while (base.ends_with('/')) base.pop_back();
    std::string size(OpenAISize(width, height));

    net::Request req{.method = "POST"};
    if (!refs.empty()) {
        req.url = base + "/images/edits";
        req.form = {{.name = "model", .value = settings.openaiImageModel},
                    {.name = "prompt", .value = std::string(prompt)},
                    {.name = "size", .value = size}};
        // The service checks each file's declared type; the name it sees has no folders.
        for (auto& ref : refs)
            req.form.push_back({.name = "image[]",
                                .file = ref,
                                .filename = ref.filename().string(),
                                .contentType = ImageMediaType(ref)});
    } else {
        req.url = base + "/images/generations";
        // Set for JSON only: a multipart Content-Type must carry the boundary that separates the
        // parts.
        req.headers.push_back({"Content-Type", "application/json"});
        req.body = json::Value::MakeObject(
                       {{"model", settings.openaiImageModel}, {"prompt", prompt}, {"size", size}, {"n", 1}})
                       .Dump();
    }
    req.headers.push_back({"Authorization", "Bearer " + apiKey});
    req.cancel = ctx.Cancelled();
    ctx.Progress({.fraction = -1, .detail = "Image cloud…", .key = "cloudImage"});
    auto rep = net::Send(req);
    if (!rep) return Fail(MaskKey(rep.error().text, apiKey));
    if (!rep->Ok()) return std::unexpected(HttpError(rep->status, rep->body, kErrorBytes, apiKey));

    imageReply reply;
    // The empty check must come before front(), which is undefined on an empty vector.
    if (!json::DecodeInto(rep->body, reply) || reply.data.empty()) return Fail(codes::kNoOutput);
    const imageItem& first = reply.data.front();
    if (first.b64.empty()) return Download(first.url, dest, &ctx);
    // Decoding finishes before anything is written, so bad base64 leaves the destination as it
    // was.
    std::string bytes = TRY(Base64Decode(first.b64));
    return WriteFileAtomic(dest, bytes, 0644);
}

}  // namespace studio

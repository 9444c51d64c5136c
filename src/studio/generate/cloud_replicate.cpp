/*
 * Runs a model on Replicate and saves the file it produces. ReplicateVideo and ReplicateImage turn
 * local files into data URIs, build the input and pass it to ReplicateRun, which creates a
 * prediction, waits and polls until it ends, and returns the address of its output; the caller
 * then downloads that address to dest. One prediction record is filled from the creation reply and
 * again from the accepted polls, and its status alone decides whether the loop returns, fails or
 * waits again.
 */
#include "studio/generate/cloud_replicate.h"

#include <cctype>
#include <chrono>
#include <cmath>

#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/json_fields.h"
#include "studio/core/strings.h"
#include "studio/generate/cloud_common.h"
#include "studio/jobs/job_ctx.h"
#include "studio/net/http_client.h"

namespace studio {
namespace {

// The most of a reply's body that an error quotes: a 3000-byte error page is cut to its first 500
// bytes.
constexpr size_t kErrorBytes = 500;
constexpr auto kPollEvery = std::chrono::seconds(3);
// Asking for the cancellation happens after the job was cancelled: it must not hold the worker.
constexpr auto kCancelTimeout = std::chrono::seconds(30);

struct predictionURLs {
    std::string get;
};
// output and error stay raw JSON because their shape varies: a string or a list for the one, a
// string, an object or null for the other.
struct prediction {
    std::string id, status;
    json::Value output, error;
    predictionURLs urls;
};

// Owner and name as Replicate spells them; anything else could reach another path.
bool validModel(std::string_view model) {
    // Splits at the first slash. A second one is refused in the loop below, since '/' is not an
    // accepted character: "a/b/c" fails at index 3.
    auto slash = model.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == model.size()) return false;
    for (size_t i = 0; i < model.size(); ++i) {
        // isalnum is undefined for negative values, which a plain char may hold for bytes above
        // 127.
        unsigned char c = static_cast<unsigned char>(model[i]);
        if (i == slash) continue;
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    }
    auto owner = model.substr(0, slash), name = model.substr(slash + 1);
    // Dots are accepted inside a name, as in "wan-2.2-i2v-fast", but a part that is only "." or
    // ".." would act as a step in the URL's path.
    return owner != "." && owner != ".." && name != "." && name != "..";
}

// The record's "error" as text: a string as is, anything else as JSON, nothing when absent.
std::string errorText(const json::Value& v) {
    if (v.IsNull()) return {};
    if (v.IsString()) return v.Str();
    return v.Dump();
}

// Takes a non-empty string, or the first item of a list made only of strings. One item of another
// type refuses the whole list; null, an object, an empty string and an empty list give kNoOutput
// too.
Result<std::string> outputURL(const json::Value& out) {
    if (out.IsString() && !out.Str().empty()) return out.Str();
    if (out.IsArray() && !out.Items().empty()) {
        bool allText = true;
        for (auto& item : out.Items()) allText = allText && item.IsString();
        if (allText) return out.Items().front().Str();
    }
    return Fail(codes::kNoOutput);
}

}  // namespace
}  // namespace studio

// C++ wants these specializations declared before the first use that would instantiate the
// template, hence their place ahead of ReplicateRun's DecodeInto calls.
template <>
inline constexpr auto studio::json::fields<studio::predictionURLs> = std::tuple{
    json::field("get", &studio::predictionURLs::get),
};
template <>
inline constexpr auto studio::json::fields<studio::prediction> = std::tuple{
    json::field("id", &studio::prediction::id),         json::field("status", &studio::prediction::status),
    json::field("output", &studio::prediction::output), json::field("error", &studio::prediction::error),
    json::field("urls", &studio::prediction::urls),
};

namespace studio {

Result<std::string> ReplicateRun(JobCtx& ctx, std::string_view model, const json::Value& input) {
    // The key is looked up before the model name is checked, so a missing key is the error
    // reported when both are wrong. Neither case sends a request.
    std::string apiKey = TRY(Key("replicate"));
    if (!validModel(model)) return Fail(codes::kReplicateModelInvalid);
    const std::string base = ReplicateBaseURL();
    const std::string auth = "Bearer " + apiKey;

    // Not abandoned on cancellation: the prediction's ID is needed to cancel it, and the reply
    // comes as soon as it is queued. The loop below sees the signal at once.
    auto rep = net::Send({.method = "POST",
                          .url = base + "/v1/models/" + std::string(model) + "/predictions",
                          .headers = {{"Authorization", auth}, {"Content-Type", "application/json"}},
                          .body = json::Value::MakeObject({{"input", input}}).Dump()});
    if (!rep) return Fail(MaskKey(rep.error().text, apiKey));
    if (!rep->Ok()) return std::unexpected(HttpError(rep->status, rep->body, kErrorBytes, apiKey));
    prediction p;
    (void)json::DecodeInto(rep->body, p);
    ctx.Logf("Replicate {} : {}", model, p.id);
    auto terminal = [](const std::string& s) { return s == "succeeded" || s == "failed" || s == "canceled"; };
    // The ID is required only while there is something left to poll. A prediction that has already
    // ended is settled at the loop's first turn.
    if (!terminal(p.status) && p.id.empty())
        return Fail(MaskKey(
            Error::Message(codes::kReplyInvalid,
                           "no prediction in the reply: " + std::string(TrimSpace(rep->body.substr(0, kErrorBytes))))
                .text,
            apiKey));
    // The key goes only to the service itself: a record pointing elsewhere is followed at the
    // service's own address for the prediction.
    auto pollURL = [&] {
        // Worked out again for each poll, since decoding a reply into p can change the address.
        // The ID also comes from a reply, so it is escaped before it joins the path.
        if (!p.urls.get.empty() && net::Origin(p.urls.get) == net::Origin(base)) return p.urls.get;
        return base + "/v1/predictions/" + PathEscape(p.id);
    };
    const auto start = std::chrono::steady_clock::now();
    const CancelSignal cancelled = ctx.Cancelled();

    for (;;) {
        // The status is tested before the wait, so a prediction that ended within the creation
        // reply returns without a delay or a poll.
        if (p.status == "succeeded") return outputURL(p.output);
        if (p.status == "failed" || p.status == "canceled") {
            // An absent or null error gives the bare code; an object such as {"code":"E1001"} is
            // appended as JSON. The text comes from the service, so the key is masked in it.
            std::string why = errorText(p.error);
            const codes::Code& code = p.status == "failed" ? codes::kReplicateFailed : codes::kReplicateCanceled;
            return Fail(MaskKey(why.empty() ? Error::Of(code).text : Error::Message(code, why).text, apiKey));
        }
        if (cancelled.WaitFor(kPollEvery)) {
            // This request is given no cancel signal: the job's own has already fired and would
            // cut it short. Its result is ignored because the job ends as cancelled either way.
            if (!p.id.empty())
                (void)net::Send({.method = "POST",
                                 .url = base + "/v1/predictions/" + PathEscape(p.id) + "/cancel",
                                 .headers = {{"Authorization", auth}},
                                 .timeout = kCancelTimeout});
            return Fail(codes::kCancelled);
        }
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        ctx.Progress(-1, fmt::format("Replicate · {} · {}s", p.status, secs.count()));
        // A cancellation during the request makes it fail, the loop turns, and the wait above then
        // returns at once and sends the cancel request.
        auto poll = net::Send({.url = pollURL(), .headers = {{"Authorization", auth}}, .cancel = cancelled});
        // A failed or refused poll is retried at the next turn; the prediction goes on anyway.
        if (!poll || !poll->Ok()) continue;
        (void)json::DecodeInto(poll->body, p);
    }
}

// Rounds up to the smallest 4k+1 that is not below 16 × seconds. For 5 s: (80 - 1) / 4 = 19.75,
// rounded up to 20, gives 81; for 3.3 s: 51.8 / 4 = 12.95 gives 13, then 53.
int ReplicateFrames(double seconds) { return 4 * static_cast<int>(std::ceil((16 * seconds - 1) / 4)) + 1; }

// Only the order of the sides counts, not their ratio: 1344×768 is 7:4 and still gives "16:9".
std::string_view ReplicateAspect(int width, int height) {
    if (height < width) return "16:9";
    if (height == width) return "1:1";
    return "9:16";
}

Result<> ReplicateVideo(JobCtx& ctx, std::string_view prompt, std::string_view negative,
                        const std::filesystem::path& startImage, const std::filesystem::path& dest, double seconds,
                        const Settings& settings) {
    // Read first, so an unreadable start image ends the job before a prediction is created.
    std::string image = TRY(DataURI(startImage));
    auto input = json::Value::MakeObject({{"prompt", prompt},
                                          {"negative_prompt", negative},
                                          {"image", std::move(image)},
                                          {"num_frames", ReplicateFrames(seconds)},
                                          {"resolution", "720p"},
                                          {"aspect_ratio", "9:16"}});
    std::string url = TRY(ReplicateRun(ctx, settings.replicateVideoModel, input));
    // Download is not handed the API key, as the output's address may be on another host.
    return Download(url, dest, &ctx);
}

Result<> ReplicateImage(JobCtx& ctx, std::string_view prompt, const std::vector<std::filesystem::path>& refs, int width,
                        int height, const std::filesystem::path& dest, const Settings& settings) {
    json::Value images = json::Value::MakeArray();
    // Keeps the order of refs and stops at the first unreadable one, before any request. Without
    // refs the model receives an empty list, not a missing field.
    for (auto& ref : refs) images.Push(TRY(DataURI(ref)));
    auto input = json::Value::MakeObject({{"prompt", prompt},
                                          {"image", std::move(images)},
                                          {"aspect_ratio", ReplicateAspect(width, height)},
                                          {"output_format", "png"}});
    std::string url = TRY(ReplicateRun(ctx, settings.replicateImageModel, input));
    return Download(url, dest, &ctx);
}

}  // namespace studio

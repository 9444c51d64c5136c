// JSON decoding through the field tables, on any text: no crash, and whatever decodes encodes to
// text that decodes again to the same encoding (a saved document reads back as it was written).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "studio/config/settings.h"
#include "studio/core/json.h"
#include "studio/core/json_fields.h"
#include "studio/jobs/job.h"
#include "studio/projects/project.h"

namespace {

using namespace studio;

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

template <class T>
void roundTrip(const json::Value& doc) {
    T first{};
    if (!json::DecodeInto(doc, first)) return;
    const std::string text = json::Encode(first);
    auto again = json::ParseExact(text);
    if (!again) fail("encoded record does not parse", text, again.error().text);
    T second{};
    if (auto d = json::DecodeInto(*again, second); !d) fail("encoded record does not decode", text, d.error().text);
    const std::string text2 = json::Encode(second);
    if (text2 != text) fail("record changed on a round trip", text, text2);
    // The indented form used for the files on disk reads back the same.
    T third{};
    if (!json::DecodeInto(json::Encode(first, 2), third) || json::Encode(third) != text)
        fail("indented encoding differs", text, json::Encode(third));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = json::Parse(text);
    if (!doc) return 0;
    // The document type itself: its text reads back as the same value.
    const std::string dumped = doc->Dump();
    auto back = json::ParseExact(dumped);
    if (!back) fail("dumped value does not parse", dumped, back.error().text);
    if (back->Dump() != dumped) fail("value changed on a round trip", dumped, back->Dump());
    if (auto exact = json::ParseExact(text); exact && !(*exact == *doc))
        fail("Parse and ParseExact differ", std::string(text), exact->Dump());

    roundTrip<Project>(*doc);
    roundTrip<MediaMap>(*doc);
    roundTrip<Settings>(*doc);
    roundTrip<Job>(*doc);
    roundTrip<std::vector<Shot>>(*doc);
    return 0;
}

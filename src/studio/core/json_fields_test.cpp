/*
 * Runs two small records through the JSON field tables in both directions and compares whole
 * texts, decoded members and error messages. Shot holds a list of Take, so its cases also pass
 * through a nested table. The tables are specialised outside the unnamed namespace and before the
 * tests, because a table has to be declared before the templates that read it are instantiated for
 * its record. Most decoding cases start from a filled or default record, since decoding writes
 * over what is already there.
 */
#include "studio/core/json_fields.h"

#include <gtest/gtest.h>

namespace studio {
namespace {

struct Take {
    std::string id;
    std::string note;
    double seconds = 0;
};
struct Shot {
    std::string id;
    int order = 0;
    bool done = false;
    std::vector<Take> takes;        // always written, [] when empty
    std::vector<std::string> tags;  // absent → null
    std::map<std::string, int> counts;
    std::optional<int> limit;
    Time created;
    json::Value extra;
};

}  // namespace
}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Take> = std::tuple{
    json::field("id", &Take::id),
    json::field("note", &Take::note, json::omitEmpty),
    json::field("seconds", &Take::seconds, json::omitEmpty),
};
// The fields differ in their flags on purpose: limit and created have none, so an unset limit is
// written as null and a zero time as a full timestamp.
template <>
inline constexpr auto studio::json::fields<studio::Shot> = std::tuple{
    json::field("id", &Shot::id),
    json::field("order", &Shot::order),
    json::field("done", &Shot::done, json::omitEmpty),
    json::field("takes", &Shot::takes),
    json::field("tags", &Shot::tags, json::nullEmpty),
    json::field("counts", &Shot::counts, json::omitEmpty),
    json::field("limit", &Shot::limit),
    json::field("createdAt", &Shot::created),
    json::field("extra", &Shot::extra, json::omitEmpty),
};

namespace studio {
namespace {

TEST(JsonFields, EncodesInTableOrderWithTheEmptyRules) {
    Shot s;
    s.id = "s<1>";
    // With everything but id at its default, omitEmpty drops done, counts and extra, while order
    // stays as 0, takes as [] and tags as null through nullEmpty.
    EXPECT_EQ(
        json::Encode(s),
        R"({"id":"s\u003c1\u003e","order":0,"takes":[],"tags":null,"limit":null,"createdAt":"0001-01-01T00:00:00Z"})");

    s.done = true;
    // The first take shrinks to {"id":"t1"}: each list element is encoded by its own table, so
    // omitEmpty applies inside lists too.
    s.takes = {{"t1", "", 0}, {"t2", "ok & go", 2.5}};
    s.tags = {"b"};
    // Map keys come out in byte order, upper case before lower: Alpha, alpha, zeta. The object in
    // extra keeps its insertion order instead, z before a.
    s.counts = {{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}};
    s.limit = 4;
    s.extra = json::Value::MakeObject({{"z", 1}, {"a", 2}});
    EXPECT_EQ(
        json::Encode(s),
        R"({"id":"s\u003c1\u003e","order":0,"done":true,"takes":[{"id":"t1"},{"id":"t2","note":"ok \u0026 go","seconds":2.5}],)"
        R"("tags":["b"],"counts":{"Alpha":2,"alpha":3,"zeta":1},"limit":4,"createdAt":"0001-01-01T00:00:00Z","extra":{"z":1,"a":2}})");
}

TEST(JsonFields, DecodesKeysWithoutCaseAndIgnoresUnknownOnes) {
    Shot s;
    s.order = 9;  // absent keys keep their value
    auto r = json::DecodeInto(
        R"({"ID":"x","Takes":[{"id":"t","NOTE":"n"}],"unknown":{"deep":[1,2]},"limit":null,"createdat":"2026-03-04T05:06:07.5+01:00"})",
        s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(s.id, "x");
    EXPECT_EQ(s.order, 9);
    ASSERT_EQ(s.takes.size(), 1u);
    EXPECT_EQ(s.takes[0].note, "n");
    EXPECT_FALSE(s.limit);
    // 05:06:07.5 at +01:00 is the same instant as 04:06:07.5 in UTC.
    EXPECT_EQ(s.created, *Time::Parse("2026-03-04T04:06:07.5Z"));
}

TEST(JsonFields, ExactKeyWinsOverAFoldedOne) {
    Take t;
    // Members are applied in document order: "ID" finds no exact key and sets id through the
    // folded pass, then "id" matches exactly and replaces it.
    ASSERT_TRUE(json::DecodeInto(R"({"ID":"folded","id":"exact"})", t));
    EXPECT_EQ(t.id, "exact");
}

TEST(JsonFields, WrongTypesAreErrorsButTheRestStillDecodes) {
    // The top-level array has no field name, so its message says "value". 1.5 fails as not an
    // integer, while 99999999999 is one but changes when cast to int and back, hence "in range".
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"order":"3","id":"still"})", "cannot unmarshal string into field order of type integer"},
        {R"({"order":1.5})", "cannot unmarshal number into field order of type integer"},
        {R"({"takes":{}})", "cannot unmarshal object into field takes of type array"},
        {R"({"done":1})", "cannot unmarshal number into field done of type bool"},
        {R"({"createdAt":"yesterday"})", "cannot unmarshal string into field createdAt of type RFC 3339 time"},
        {R"([1])", "cannot unmarshal array into value of type object"},
        {R"({"order":99999999999})", "cannot unmarshal number into field order of type integer in range"},
    };
    for (const auto& c : cases) {
        Shot s;
        auto r = json::DecodeInto(c.json, s);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().text, c.error) << c.json;
    }
    // The error is only noted in the decode state, so the loop goes on to id after order has
    // failed.
    Shot s;
    (void)json::DecodeInto(R"({"order":"3","id":"still"})", s);
    EXPECT_EQ(s.id, "still");
}

// Null returns before any type check, so a null for the string id is no error.
TEST(JsonFields, NullEmptiesListsAndMapsAndKeepsScalars) {
    Shot s;
    s.id = "keep";
    s.takes = {{"t", "", 0}};
    s.counts = {{"a", 1}};
    ASSERT_TRUE(json::DecodeInto(R"({"id":null,"takes":null,"counts":null})", s));
    EXPECT_EQ(s.id, "keep");
    EXPECT_TRUE(s.takes.empty());
    EXPECT_TRUE(s.counts.empty());
}

// Another key set of a record, with readers of its own: they see every present value (null too),
// report nothing, and keys they do not name keep their values.
TEST(JsonFields, DecodesByAnotherTableWithItsReaders) {
    // A field with a reader bypasses the type rules, which is why the number 5 for take_id gives
    // "?" rather than an error.
    static constexpr auto loose = std::tuple{
        json::field("take_id", &Take::id, json::none,
                    [](const json::Value& v, std::string& out) { out = v.IsString() ? v.Str() : "?"; }),
        json::field("secs", &Take::seconds, json::none,
                    [](const json::Value& v, double& out) { out = v.IsNumber() ? v.Number() : -1; }),
    };
    // In the last case TAKE_ID matches by folding, but id and seconds are keys of the record's own
    // table, unknown to this one, so seconds stays 0.5.
    struct Case {
        const char* in;
        std::string id;
        double seconds;
    } cases[] = {
        {R"({"take_id": "t1", "secs": 2})", "t1", 2},
        {R"({"take_id": 5, "secs": null})", "?", -1},
        {R"({"TAKE_ID": "t2", "id": "x", "seconds": 9})", "t2", 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Take t{.id = "keep", .note = "n", .seconds = 0.5};
        ASSERT_TRUE(json::DecodeWith(*json::Parse(c.in), t, loose));
        EXPECT_EQ(t.id, c.id);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.note, "n");
    }
    // A document that is not an object is refused before any reader runs.
    Take t;
    EXPECT_FALSE(json::DecodeWith(*json::Parse("[1]"), t, loose));
}

// The records have no equality operator, so their compact encodings are compared instead.
TEST(JsonFields, RoundTripThroughIndentedText) {
    Shot s;
    s.id = "s1";
    s.takes = {{"t1", "é", 1.25}};
    s.created = *Time::Parse("2026-12-31T10:00:00.123Z");
    Shot back;
    ASSERT_TRUE(json::DecodeInto(json::Encode(s, 2), back));
    EXPECT_EQ(json::Encode(back), json::Encode(s));
}

}  // namespace
}  // namespace studio

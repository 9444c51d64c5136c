/*
 * Checks the JSON layer below the field tables: quoting, number formatting, the document value and
 * its two parsers. Expected texts are exact, so a change in escaping or spacing shows up here.
 */
#include "studio/core/json.h"

#include <gtest/gtest.h>

namespace studio::json {
namespace {

TEST(JsonQuote, EscapesLikeTheWire) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"plain", R"("plain")"},
        {"<a>&b", R"("\u003ca\u003e\u0026b")"},
        {"quote\" back\\", R"("quote\" back\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"é ü 日本", "\"é ü 日本\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"bad \xff byte", "\"bad \\ufffd byte\""},
        {"cut \xc3", "\"cut \\ufffd\""},
    };
    for (const auto& c : cases) {
        std::string out;
        Quote(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST(JsonNumber, ShortestFormRoundTrips) {
    // The pairs straddle the switch to exponents: 1e20 is written out and 1e21 is not, 0.000001 is
    // and 1.5e-7 is not.
    struct Case {
        double in;
        std::string want;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e-7, "1.5e-7"},
        {0.000001, "0.000001"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatNumber(c.in), c.want) << c.in;
        auto back = Parse(FormatNumber(c.in));
        ASSERT_TRUE(back) << c.want;
        // Exact equality is meant: the shortest text must parse back to the same double.
        EXPECT_EQ(back->Number(), c.in);
    }
}

TEST(JsonValue, ObjectsKeepInsertionOrderAndDumpIndented) {
    auto v = Value::MakeObject({{"b", 1}, {"a", Value::MakeArray({true, nullptr, "x"})}});
    v.Set("c", Value::MakeObject());
    EXPECT_EQ(v.Dump(), R"({"b":1,"a":[true,null,"x"],"c":{}})");
    // An empty object stays {} even when indented.
    EXPECT_EQ(v.Dump(2), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"c\": {}\n}");
}

TEST(JsonParse, ValuesAndErrors) {
    auto v = Parse(R"({"n":-3,"d":2.5,"s":"\u00e9\ud83d\ude00","a":[1,{"k":null}],"big":12345678901234})");
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_TRUE((*v)["n"].IsInt());
    EXPECT_EQ((*v)["n"].Integer(), -3);
    EXPECT_FALSE((*v)["d"].IsInt());
    EXPECT_EQ((*v)["d"].Number(), 2.5);
    EXPECT_EQ((*v)["s"].Str(), "é😀");
    EXPECT_TRUE((*v)["a"][1]["k"].IsNull());
    // This number does not fit in 32 bits.
    EXPECT_EQ((*v)["big"].Integer(), 12345678901234);
    // Looking up an absent key gives a null value, so lookups can be chained.
    EXPECT_TRUE((*v)["missing"].IsNull());

    for (const char* bad : {"", "{", "[1,]", "{'a':1}", "nul", "\"unterminated"}) EXPECT_FALSE(Parse(bad)) << bad;
    // A stream decoder reads the first value and leaves the rest; the exact form refuses it.
    EXPECT_TRUE(Parse("{} trailing"));
    EXPECT_FALSE(ParseExact("{} trailing"));
    EXPECT_TRUE(ParseExact("  [1]\n"));
}

TEST(JsonValue, FindFoldMatchesWithoutCase) {
    auto v = *Parse(R"({"ProjectID":"p1"})");
    EXPECT_EQ(v.Find("projectid"), nullptr);
    // Asserted rather than expected, because the next line dereferences the pointer.
    ASSERT_NE(v.FindFold("projectid"), nullptr);
    EXPECT_EQ(v.FindFold("PROJECTID")->Str(), "p1");
}

}  // namespace
}  // namespace studio::json

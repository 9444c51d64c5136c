/*
 * Checks how text is split, trimmed, gathered and cut, mostly by comparing chunk sizes in bytes.
 * Texts of repeated letters make the expected sizes easy to work out by hand. The boundary test
 * instead checks the content, using utf8proc to decode each chunk by itself.
 */
#include "studio/knowledge/chunks.h"

#include <gtest/gtest.h>

#include <utf8proc.h>

namespace studio {
namespace {

std::vector<size_t> sizes(const std::vector<std::string>& chunks) {
    std::vector<size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
}

bool validUTF8(std::string_view s) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        auto n = utf8proc_iterate(p, left, &cp);
        // utf8proc_iterate returns the bytes it read, or a negative error code for a malformed or
        // cut-off sequence.
        if (n <= 0) return false;
        p += n, left -= n;
    }
    return true;
}

TEST(Chunk, LongParagraphIsCutAt1800Bytes) {
    // Two cuts of 1800 leave 5000 - 3600 = 1400 bytes, which no longer exceed kChunkMax.
    EXPECT_EQ(sizes(Chunk(std::string(5000, 'a'))), (std::vector<size_t>{1800, 1800, 1400}));
    // The tail of a cut paragraph gathers the paragraphs that follow.
    EXPECT_EQ(sizes(Chunk(std::string(3700, 'a') + "\n\n" + std::string(10, 'b'))),
              (std::vector<size_t>{1800, 1800, 100 + 2 + 10}));
}

TEST(Chunk, ParagraphsAreGatheredUpTo1400Bytes) {
    // The wanted sizes include the two-byte separators, so three paragraphs of 200 give 604. In
    // the last case 902 + 700 passes 1400, so the third paragraph starts a new chunk.
    std::string p700(700, 'a'), p701(701, 'b'), p200(200, 'c');
    struct Case {
        std::string in;
        std::vector<size_t> want;
    } cases[] = {
        {p700 + "\n\n" + p700, {1402}},      // exactly 1400 counted: one chunk
        {p700 + "\n\n" + p701, {700, 701}},  // one byte more: two
        {p200 + "\n\n" + p200 + "\n\n" + p200, {604}},
        {p700 + "\n\n" + p200 + "\n\n" + p700, {902, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(sizes(Chunk(c.in)), c.want) << c.in.size();
}

TEST(Chunk, ParagraphsAreTrimmedAndEmptyOnesSkipped) {
    // With CR LF read as LF, a paragraph holding just a tab stands between the two; it is dropped
    // and leaves no extra separator.
    EXPECT_EQ(Chunk("  Premier.\r\n\r\n\r\n\t\r\n\r\n Second. \u00a0\n\n   "),
              (std::vector<std::string>{"Premier.\n\nSecond."}));
    EXPECT_EQ(Chunk("une ligne\nla suivante"), (std::vector<std::string>{"une ligne\nla suivante"}));
    // DocumentChunks relies on this empty result to tell a blank document, which it then
    // represents by its file name.
    EXPECT_TRUE(Chunk(" \n\n\u3000\r\n").empty());
    EXPECT_TRUE(Chunk("").empty());
}

TEST(Chunk, CutsFallOnCharacterBoundaries) {
    // "é" (2 bytes) straddles byte 1800, "日" (3 bytes) and an emoji (4 bytes) likewise.
    for (std::string wide : {"é", "日", "🎬"}) {
        // With 1797 letters an emoji fills bytes 1797 to 1800, so the cut backs up three bytes,
        // the furthest it can go.
        for (size_t before = 1797; before <= 1799; ++before) {
            std::string para = std::string(before, 'a');
            while (para.size() < 5000) para += wide;
            auto chunks = Chunk(para);
            std::string joined;
            for (const auto& c : chunks) {
                EXPECT_LE(c.size(), kChunkMax);
                EXPECT_TRUE(validUTF8(c)) << wide << " " << before;
                joined += c;
            }
            // Plain joining restores the text because pieces of one paragraph get no separator.
            EXPECT_EQ(joined, para) << "nothing lost or doubled";
            ASSERT_FALSE(chunks.empty());
            EXPECT_GE(chunks[0].size(), kChunkMax - 3);
        }
    }
    // Bytes that are not UTF-8 are cut at 1800 as they stand.
    EXPECT_EQ(sizes(Chunk(std::string(2000, '\x80'))), (std::vector<size_t>{1800, 200}));
}

}  // namespace
}  // namespace studio

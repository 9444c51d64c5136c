/*
 * Checks the multipart reader against a body built by hand, with padding, folded headers,
 * near-boundaries and binary data in it. A recording handler collects what the parser reports, and
 * checkParts compares that with the four parts that body() writes, so the two have to be changed
 * together. The tests cut the body at many places, damage it, refuse a part, and run it through a
 * request stream with a limit; the last one covers boundary extraction alone.
 */
#include "studio/http/multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace studio::http {
namespace {

struct Recorded {
    std::string name, fileName, type, data;
    bool ended = false;
};

// Joins the Data pieces of a part into one string, so results can be compared whatever the pieces
// were. Data before the first Begin or after End is answered with an error, which makes the order
// of calls part of the test.
class Recorder : public PartHandler {
  public:
    Result<> Begin(const PartHeader& p) override {
        parts.push_back({p.name, p.fileName, p.headers.Get("Content-Type"), "", false});
        return {};
    }
    Result<> Data(std::string_view b) override {
        if (parts.empty() || parts.back().ended) return Fail("data outside a part");
        parts.back().data += b;
        return {};
    }
    Result<> End() override {
        parts.back().ended = true;
        return {};
    }
    std::vector<Recorded> parts;
};

constexpr std::string_view kBoundary = "----orvalisXyZ";

std::string body(std::string_view preamble = "", std::string_view epilogue = "") {
    // Data that looks like framing: a CRLF and dashes with only 8 characters of the boundary, a
    // blank line, and a final CR that sits directly before the real delimiter's CRLF.
    std::string tricky = "a\r\n--";
    tricky += kBoundary.substr(0, 8);  // a delimiter that stops short
    tricky += "\r\n\r\n--x\r";
    std::string binary;
    // The factor is odd, so each run of 256 bytes contains every byte value once, CR, LF and
    // dashes included.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    std::string b(preamble);
    b += "--" + std::string(kBoundary) + "  \r\n";  // padding after the boundary is allowed
    b += "Content-Disposition: form-data; name=\"note\"\r\n\r\nplain field\r\n";
    b += "--" + std::string(kBoundary) + "\r\n";
    b += "Content-Disposition: form-data; name=\"file\"; filename=\"My \\\"Photo\\\".PNG\"\r\n";
    b += "Content-Type: image/png\r\n\r\n" + tricky + "\r\n";
    b += "--" + std::string(kBoundary) + "\r\n";
    // The header name is in lower case, the line is folded before filename*, and the plain
    // filename comes second, so the extended name has to win by rule and not by position.
    b += "content-disposition: form-data; name=\"f2\";\r\n filename*=UTF-8''%C3%A9t%C3%A9.bin; "
         "filename=\"fallback\"\r\n\r\n";
    b += binary + "\r\n";
    b += "--" + std::string(kBoundary) + "\r\n";
    // The third CRLF already belongs to the next delimiter, so this part's data is empty.
    b += "Content-Disposition: form-data; name=\"empty\"; filename=\"e.txt\"\r\n\r\n\r\n";
    b += "--" + std::string(kBoundary) + "--" + std::string(epilogue);
    return b;
}

void checkParts(const std::vector<Recorded>& parts) {
    // A fatal assertion leaves only this helper, which is why the caller asks HasFatalFailure
    // afterwards. Without the stop here, the indexing below could run past the end of parts.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "note");
    EXPECT_EQ(parts[0].fileName, "");
    EXPECT_EQ(parts[0].data, "plain field");
    EXPECT_EQ(parts[1].fileName, "My \"Photo\".PNG");
    EXPECT_EQ(parts[1].type, "image/png");
    EXPECT_EQ(parts[1].data, "a\r\n--" + std::string(kBoundary.substr(0, 8)) + "\r\n\r\n--x\r");
    EXPECT_EQ(parts[2].fileName, "été.bin");  // the folded header line is joined
    ASSERT_EQ(parts[2].data.size(), 70000u);
    for (int i = 0; i < 70000; i += 997) ASSERT_EQ(parts[2].data[i], static_cast<char>((i * 7919) & 0xff));
    EXPECT_EQ(parts[3].fileName, "e.txt");
    EXPECT_EQ(parts[3].data, "");
    for (auto& p : parts) EXPECT_TRUE(p.ended);
}

// However the body is cut into pieces, the same parts come out.
TEST(Multipart, SameResultForEverySplit) {
    const std::string b = body("preamble to ignore\r\n", "\r\nepilogue to ignore");
    // A fixed seed gives the same cuts on each run, so a failure can be repeated.
    std::mt19937 rng(1);
    // The two extremes come first: the whole body in one piece, and one byte per Feed, which puts
    // a cut inside each delimiter and header. The random splits add pieces of 1 to 300 bytes.
    std::vector<std::vector<size_t>> splits = {{b.size()}, std::vector<size_t>(b.size(), 1)};
    for (int k = 0; k < 20; ++k) {
        std::vector<size_t> s;
        for (size_t done = 0; done < b.size();) {
            size_t n = std::min<size_t>(b.size() - done, 1 + rng() % 300);
            s.push_back(n);
            done += n;
        }
        splits.push_back(s);
    }
    for (auto& split : splits) {
        Recorder r;
        MultipartParser p(kBoundary, r);
        size_t off = 0;
        for (size_t n : split) {
            ASSERT_TRUE(p.Feed(std::string_view(b).substr(off, n)));
            off += n;
        }
        ASSERT_TRUE(p.Finish());
        checkParts(r.parts);
        if (HasFatalFailure()) return;
    }
}

TEST(Multipart, BrokenBodiesAreErrors) {
    const std::string good = body();
    const std::string b = "--" + std::string(kBoundary);
    struct Case {
        std::string name, body;
    };
    // The cases fail at different stages. Text without a boundary is only noticed by Finish, junk
    // after the boundary already fails in Feed, and the 20000-byte header exceeds the 16384
    // allowed although it arrives complete.
    const Case cases[] = {
        {"empty", ""},
        {"no boundary at all", "just some text"},
        {"cut inside a part", good.substr(0, good.size() / 2)},
        {"cut before the closing dashes", good.substr(0, good.size() - 2)},
        {"garbage after the boundary", b + "junk\r\n\r\nx\r\n" + b + "--"},
        {"header without a colon", b + "\r\nnot a header\r\n\r\nx\r\n" + b + "--"},
        {"header block too large", b + "\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\nx\r\n" + b + "--"},
    };
    for (auto& c : cases) {
        Recorder r;
        MultipartParser p(kBoundary, r);
        auto fed = p.Feed(c.body);
        // Either call may report the error; Finish is only asked when Feed succeeded.
        EXPECT_FALSE(fed && p.Finish()) << c.name;
    }
}

TEST(Multipart, HandlerErrorsStopTheReading) {
    struct Refuser : Recorder {
        Result<> Begin(const PartHeader& p) override {
            if (p.fileName.ends_with(".PNG")) return Fail("FILE_TYPE_REFUSED: " + p.fileName);
            return Recorder::Begin(p);
        }
    } r;
    MultipartParser p(kBoundary, r);
    auto fed = p.Feed(body());
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().text, "FILE_TYPE_REFUSED: My \"Photo\".PNG");
    // Only the note part was recorded: the second was refused before Recorder::Begin, and nothing
    // after it was delivered.
    EXPECT_EQ(r.parts.size(), 1u);
}

Request requestWith(std::string data, size_t piece) {
    Request req;
    // The lambda owns the data, so the request can outlive the caller's string. It returns success
    // even when the callback stops it, so ReadMultipart has to report the limit itself.
    req.body = [data = std::move(data), piece](const BodyChunk& chunk) -> Result<> {
        for (size_t off = 0; off < data.size(); off += piece)
            if (!chunk(std::string_view(data).substr(off, piece))) return {};
        return {};
    };
    return req;
}

TEST(Multipart, ReadFromTheRequestStreamWithALimit) {
    const std::string b = body();
    Recorder ok;
    ASSERT_TRUE(ReadMultipart(requestWith(b, 4096), kBoundary, b.size(), ok));
    checkParts(ok.parts);

    Recorder cut;
    // One byte less than the body, so the limit is crossed only by the last chunk.
    auto r = ReadMultipart(requestWith(b, 4096), kBoundary, b.size() - 1, cut);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("limit"), std::string::npos);

    Request broken;
    // The first 1000 bytes are well formed and end inside a part, so the stream's own error has to
    // come back rather than a parser error.
    broken.body = [&](const BodyChunk& chunk) -> Result<> {
        chunk(std::string_view(b).substr(0, 1000));
        return Fail("unexpected EOF");
    };
    Recorder r2;
    EXPECT_EQ(ReadMultipart(broken, kBoundary, b.size(), r2).error().text, "unexpected EOF");
    Recorder r3;
    EXPECT_FALSE(ReadMultipart(Request{}, kBoundary, 100, r3));
}

TEST(Multipart, Boundary) {
    struct Case {
        std::string_view type, want;
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;BOUNDARY=\"a b;c\"", "a b;c"},
        {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundaryx", "----WebKitFormBoundaryx"},
        {"multipart/form-data", "MULTIPART_REQUIRED"},
        {"multipart/form-data; boundary=", "MULTIPART_REQUIRED"},
        {"multipart/form-data; boundary=\"unclosed", "MULTIPART_REQUIRED"},
        {"multipart/form-data; boundary=a; boundary=b", "MULTIPART_REQUIRED"},
        {"multipart/mixed; boundary=abc", "MULTIPART_REQUIRED"},
        {"application/json", "MULTIPART_REQUIRED"},
        {"", "MULTIPART_REQUIRED"},
    };
    for (auto [type, want] : cases) {
        // Success and failure share one expectation: want is either the boundary or the error
        // text.
        auto r = MultipartBoundary(type);
        EXPECT_EQ(r ? *r : r.error().text, want) << type;
    }
    EXPECT_FALSE(MultipartBoundary("multipart/form-data; boundary=" + std::string(201, 'b')));
}

}  // namespace
}  // namespace studio::http

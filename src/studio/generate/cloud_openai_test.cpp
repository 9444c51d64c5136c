/*
 * Runs OpenAIImage as a job against a fake cloud and checks the request sent, the image stored and
 * the error shown. The fake plays two services here: "openai" answers the image request, and
 * "files" serves the address that a reply may contain. Each is steered and recorded under its own
 * name, so a test can tell whether a download was attempted. The last tests cover the data
 * addresses and base64 helpers directly, without a job or a service.
 */
#include "studio/generate/cloud_openai.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "studio/core/fs.h"
#include "studio/generate/cloud_common.h"
#include "studio/generate/cloud_testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::JobRun;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Reference images live in a "refs" folder inside the directory that also receives the output.
// outFiles leaves that folder out, so an empty list means that the call itself left nothing
// behind.
class OpenAI : public testing::CloudTest {
  protected:
    fs::path out() const { return dir / "depart.png"; }
    JobRun image(std::vector<fs::path> refs = {}, int w = 1024, int h = 1024, std::string prompt = "un phare") {
        return Run([=, this](JobCtx& ctx) { return OpenAIImage(ctx, prompt, refs, w, h, out(), settings); });
    }
    // Steers the image service only; tests that need a download set "files" through Fake()
    // themselves.
    void control(json::Value v) { Fake().Control(json::Value::MakeObject({{"openai", std::move(v)}})); }
    fs::path ref(std::string name, std::string data) {
        fs::create_directories(dir / "refs");
        fs::path p = dir / "refs" / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::vector<std::string> outFiles() const {
        auto all = Files();
        std::erase(all, "refs");
        return all;
    }
};

TEST(OpenAISize, ByProportions) {
    struct Case {
        int w, h;
        std::string_view want;
    };
    // 0x0 and 1x2 show that the sizes are only compared: no minimum applies and nothing is
    // divided.
    constexpr Case cases[] = {{768, 1344, "1024x1536"},
                              {1344, 768, "1536x1024"},
                              {1024, 1024, "1024x1024"},
                              {0, 0, "1024x1024"},
                              {1, 2, "1024x1536"}};
    for (auto c : cases) EXPECT_EQ(OpenAISize(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST_F(OpenAI, GenerationRequestAndImage) {
    settings.openaiBaseUrl = Fake().OpenaiBase() + "/";  // a trailing "/" is dropped
    settings.openaiImageModel = "gpt-image-1.5";
    JobRun r = image({}, 768, 1344, "un phare <la nuit>");
    ASSERT_EQ(r.job.status, "done") << r.job.error;
    auto reqs = Fake().Requests("openai");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["method"].Str(), "POST");
    EXPECT_EQ(reqs[0]["path"].Str(), "/openai/v1/images/generations");
    EXPECT_EQ(reqs[0]["headers"]["authorization"].Str(), std::string("Bearer ") + testing::FakeCloud::kOpenAIKey);
    EXPECT_EQ(reqs[0]["headers"]["content-type"].Str(), "application/json");
    // The angle brackets are escaped in the JSON, and 768x1344 becomes the portrait size rather
    // than being sent as it is.
    EXPECT_EQ(reqs[0]["json"].Dump(),
              R"({"model":"gpt-image-1.5","prompt":"un phare \u003cla nuit\u003e","size":"1024x1536","n":1})");

    auto png = ReadFile(out());
    ASSERT_TRUE(png);
    EXPECT_THAT(*png, StartsWith("\x89PNG\r\n\x1a\n"));
    struct stat st {};
    ASSERT_EQ(stat(out().c_str(), &st), 0);
    // Pins the permissions passed to WriteFileAtomic: readable by others, writable by the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(r.job.detail, "Image cloud…");
    EXPECT_EQ(outFiles(), std::vector<std::string>{"depart.png"});
}

TEST_F(OpenAI, EditSendsFieldsThenEveryReferenceInOrder) {
    // The contents are not real images, so the types expected below can only come from the
    // extensions, the upper-case ".JPG" included.
    fs::path a = ref("perso.png", "\x89PNG-a"), b = ref("decor.JPG", std::string(50000, 'b')),
             c = ref("x.webp", "RIFF");
    JobRun r = image({a, b, c}, 1344, 768, "le héros devant le décor");
    ASSERT_EQ(r.job.status, "done") << r.job.error;
    auto reqs = Fake().Requests("openai");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["path"].Str(), "/openai/v1/images/edits");
    EXPECT_THAT(reqs[0]["headers"]["content-type"].Str(), StartsWith("multipart/form-data; boundary="));
    auto& parts = reqs[0]["multipart"].Items();
    // Three fields and three references.
    ASSERT_EQ(parts.size(), 6u);
    struct Want {
        const char *name, *value, *filename, *type;
    };
    // A null value or filename marks what does not apply to that part: fields have a value and no
    // filename, references the reverse.
    const Want want[] = {
        {"model", "gpt-image-1", nullptr, nullptr},      {"prompt", "le héros devant le décor", nullptr, nullptr},
        {"size", "1536x1024", nullptr, nullptr},         {"image[]", nullptr, "perso.png", "image/png"},
        {"image[]", nullptr, "decor.JPG", "image/jpeg"}, {"image[]", nullptr, "x.webp", "image/webp"}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i]["name"].Str(), want[i].name);
        if (want[i].value) {
            EXPECT_EQ(parts[i]["value"].Str(), want[i].value);
        }
        if (want[i].filename) {
            EXPECT_EQ(parts[i]["filename"].Str(), want[i].filename);
            EXPECT_EQ(parts[i]["content_type"].Str(), want[i].type);
        } else {
            EXPECT_TRUE(parts[i]["filename"].IsNull());
        }
    }
    // Part 4 is decor.JPG; its size shows that a larger file arrives whole.
    EXPECT_EQ(parts[4]["size"].Integer(), 50000);
    EXPECT_TRUE(fs::exists(out()));
}

// The first reference is readable and the second is absent, so one good file is not enough for a
// request to go out.
TEST_F(OpenAI, UnreadableReferenceEndsTheCallBeforeAnyRequest) {
    fs::path a = ref("a.png", "x");
    JobRun r = image({a, dir / "refs" / "absent.png"});
    EXPECT_EQ(r.job.error, "open " + (dir / "refs" / "absent.png").string() + ": No such file or directory");
    EXPECT_TRUE(Fake().Requests("openai").empty());
}

TEST_F(OpenAI, MissingKeyFailsBeforeAnyRequest) {
    keys.erase("openai");
    EXPECT_EQ(image().job.error, "API_KEY_MISSING:openai");
    // Requests() without a name covers each service of the fake, not just this one.
    EXPECT_TRUE(Fake().Requests().empty());
}

TEST_F(OpenAI, ImageGivenAsAnAddressIsDownloaded) {
    control(json::Value::MakeObject({{"mode", "url"}}));
    // Names another service than the call above, whose "url" mode stays in force.
    Fake().Control(json::Value::MakeObject({{"files", json::Value::MakeObject({{"size", 300000}})}}));
    JobRun r = image();
    ASSERT_EQ(r.job.status, "done") << r.job.error;
    auto got = Fake().Requests("files");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0]["path"].Str(), StartsWith("/files/openai-"));
    EXPECT_EQ(got[0]["raw_query"].Str(), "sig=SECRET");
    // The key belongs to the image service; the address in the reply is fetched without it.
    EXPECT_FALSE(got[0]["headers"].Contains("authorization"));
    EXPECT_EQ(fs::file_size(out()), 300000u);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"depart.png"});
}

TEST_F(OpenAI, RepliesWithoutAUsableImage) {
    struct Case {
        const char* mode;
        std::string want;
    };
    // Each reply arrives with a success status but yields no image. A plain http address is
    // refused before it is fetched, an empty or undecodable reply counts as no output, and bad
    // base64 names the offset of the first wrong byte.
    const Case cases[] = {
        {"http_url", "DOWNLOAD_URL_NOT_HTTPS"},
        {"empty", "NO_OUTPUT"},
        {"malformed", "NO_OUTPUT"},
        {"bad_b64", "REPLY_INVALID: illegal base64 data at input byte 0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fake().Reset();
        control(json::Value::MakeObject({{"mode", c.mode}}));
        JobRun r = image();
        EXPECT_EQ(r.job.error, c.want);
        EXPECT_TRUE(outFiles().empty());
        // Holds for "http_url" as well: the address is rejected without contacting the file
        // service.
        EXPECT_TRUE(Fake().Requests("files").empty());
    }
}

TEST_F(OpenAI, ErrorRepliesAreCutTo500BytesAndNeverShowTheKey) {
    control(json::Value::MakeObject({{"mode", "error"}, {"status", 502}, {"body", std::string(3000, 'o')}}));
    JobRun r = image();
    EXPECT_EQ(r.job.error, "HTTP_502: " + std::string(500, 'o'));

    // The key straddles the cut: it is masked before the text is cut, so no piece of it is left.
    Fake().Reset();
    const std::string key = keys["openai"];
    ASSERT_GE(key.size(), 20u);
    // With 490 letters before it, a key of 20 bytes or more runs past byte 500. Masking first
    // gives 490 + 3 + 4 = 497 bytes, so " end" survives the cut. Cutting first would leave ten
    // bytes of the key, which no longer match the whole key and would be shown.
    control(
        json::Value::MakeObject({{"mode", "error"}, {"status", 502}, {"body", std::string(490, 'o') + key + " end"}}));
    r = image();
    EXPECT_EQ(r.job.error, "HTTP_502: " + std::string(490, 'o') + "*** end");
    // Looks for the first 8 bytes only, so that a leaked fragment is caught as well as the full
    // key.
    EXPECT_THAT(r.job.error + r.job.detail + r.log, Not(HasSubstr(key.substr(0, 8))));

    Fake().Reset();
    keys["openai"] = "sk-proj-WRONG-abcdefghijklmnop";
    r = image();
    // The service repeats the key it was given in its own message, so masking has to cover the
    // reply body too.
    EXPECT_THAT(r.job.error, StartsWith("HTTP_401: {\"error\": {\"message\": \"Incorrect API key provided: ***."));
    EXPECT_THAT(r.job.error + r.job.detail + r.log, Not(HasSubstr("sk-proj-WRONG")));

    // A refused request (service-side validation) keeps the service's own message.
    Fake().Reset();
    keys["openai"] = testing::FakeCloud::kOpenAIKey;
    // The empty prompt is not checked locally; it is sent, and the service refuses it.
    r = Run([&](JobCtx& ctx) { return OpenAIImage(ctx, "", {}, 10, 10, out(), settings); });
    EXPECT_THAT(r.job.error, StartsWith("HTTP_400: "));
    EXPECT_THAT(r.job.error, HasSubstr("Missing required parameter: 'prompt'."));
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(OpenAI, DownloadCutShortLeavesNothing) {
    control(json::Value::MakeObject({{"mode", "url"}}));
    Fake().Control(
        json::Value::MakeObject({{"files", json::Value::MakeObject({{"mode", "truncate"}, {"size", 100000}})}}));
    JobRun r = image();
    EXPECT_EQ(r.job.status, "failed");
    EXPECT_THAT(r.job.error, StartsWith("GET https://127.0.0.1:"));
    // The query of the address carries a signature, which must not reach the error text although
    // the address itself is named.
    EXPECT_THAT(r.job.error, Not(HasSubstr("sig=SECRET")));
    EXPECT_TRUE(outFiles().empty());

    // Without a Reset the image service still answers with an address, and only the file service
    // changes its behaviour.
    Fake().Control(json::Value::MakeObject({{"files", json::Value::MakeObject({{"mode", "missing"}})}}));
    r = image();
    // A failed download reports the file service's status and body in the same form as a failed
    // image request.
    EXPECT_EQ(r.job.error, "HTTP_404: <Error><Code>NoSuchKey</Code></Error>");
    EXPECT_TRUE(outFiles().empty());
}

// The image reply is delayed by 30 s and the run cancelled after 300 ms, so finishing within 15 s
// means that the pending request was given up.
TEST_F(OpenAI, CancellationAbandonsTheRequest) {
    control(json::Value::MakeObject({{"delay", 30}}));
    auto start = std::chrono::steady_clock::now();
    JobRun r = Run([&](JobCtx& ctx) { return OpenAIImage(ctx, "x", {}, 1, 1, out(), settings); }, 300ms);
    EXPECT_EQ(r.job.status, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not the 30 s of the reply
    EXPECT_TRUE(outFiles().empty());
}

TEST(DataURI, TypesAndEncoding) {
    testing::Sandbox box("orvalis-datauri");
    const fs::path& d = box.Path();
    struct Case {
        const char *name, *data, *want;
    };
    // Three, two and one bytes give no, one and two "=" of padding, and an empty file leaves just
    // the prefix. An unknown or missing extension falls back to image/png. The bytes ff fe fd
    // encode to "//79", which shows the standard alphabet: the URL variant would have "_" for "/".
    const Case cases[] = {
        {"a.jpg", "Man", "data:image/jpeg;base64,TWFu"},         {"b.JPEG", "Ma", "data:image/jpeg;base64,TWE="},
        {"c.webp", "M", "data:image/webp;base64,TQ=="},          {"d.png", "", "data:image/png;base64,"},
        {"e.gif", "\xff\xfe\xfd", "data:image/png;base64,//79"}, {"noext", "abcd", "data:image/png;base64,YWJjZA=="},
    };
    for (auto& c : cases) {
        std::ofstream(d / c.name, std::ios::binary) << c.data;
        auto uri = DataURI(d / c.name);
        ASSERT_TRUE(uri) << c.name;
        EXPECT_EQ(*uri, c.want) << c.name;
    }
    auto missing = DataURI(d / "absent.png");
    ASSERT_FALSE(missing);
    // The error names the file, so a job with several references shows which one failed.
    EXPECT_THAT(missing.error().text, HasSubstr("absent.png"));
}

TEST(Base64, RoundTripAndStrictDecoding) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 37 leaves a remainder of 1 when divided by 3, so successive lengths 0, 37, 74 and on to 222
    // go through each padding form in turn.
    for (size_t n = 0; n <= all.size(); n += 37) {
        auto back = Base64Decode(Base64Encode(all.substr(0, n)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, all.substr(0, n));
    }
    // Line breaks inside the text are skipped, as in base64 wrapped into lines.
    EXPECT_EQ(*Base64Decode("TW\r\nFu"), "Man");
    struct Bad {
        const char* in;
        const char* want;
    };
    // Offsets count from 0. "TWF" stops one character early, so the offset is its length. In
    // "TW=u" a second "=" was due at 3. "TQ==TQ==" goes on after its padding, at 4. "T===" pads
    // after a single character, at 1. "TW-u" uses a character of the URL alphabet, at 2.
    const Bad bad[] = {
        {"TWF", "REPLY_INVALID: illegal base64 data at input byte 3"},
        {"TW=u", "REPLY_INVALID: illegal base64 data at input byte 3"},
        {"TQ==TQ==", "REPLY_INVALID: illegal base64 data at input byte 4"},
        {"T===", "REPLY_INVALID: illegal base64 data at input byte 1"},
        {"TW-u", "REPLY_INVALID: illegal base64 data at input byte 2"},
    };
    for (auto& b : bad) {
        auto r = Base64Decode(b.in);
        ASSERT_FALSE(r) << b.in;
        EXPECT_EQ(r.error().text, b.want) << b.in;
    }
}

}  // namespace
}  // namespace studio

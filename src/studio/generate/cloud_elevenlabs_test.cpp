/*
 * Runs the ElevenLabs calls as jobs against a fake cloud, then compares the requests it recorded,
 * the job's status, error and log, and the files left in the test directory. The fixture supplies
 * the settings and keys, which tests change before a run. Replies are steered through
 * Fake().Control, and Reset separates the passes of a loop so that each can expect exactly one
 * request. The voice list is called directly, since it takes no job context.
 */
#include "studio/generate/cloud_elevenlabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "studio/core/fs.h"
#include "studio/generate/cloud_testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;
using testing::JobRun;

// Speech runs share one target, so a test can put an earlier file there or check that none
// appeared. The job body copies the voice and the text, but reads the settings through the fixture
// when it runs.
class ElevenLabs : public testing::CloudTest {
  protected:
    fs::path out() const { return dir / "voix.mp3"; }
    JobRun tts(std::string voice, std::string text = "Bonjour à tous") {
        return Run([=, this](JobCtx& ctx) { return ElevenTTS(ctx, voice, text, out(), settings); });
    }
};

TEST_F(ElevenLabs, SpeechRequestAndFile) {
    settings.elevenTtsModel = "eleven_turbo_v2_5";
    JobRun r = tts("21m00Tcm4TlvDq8ikWAM", "Bonjour <à> tous & \"vous\"");
    ASSERT_EQ(r.job.status, "done") << r.job.error;
    auto reqs = Fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    auto& q = reqs[0];
    EXPECT_EQ(q["method"].Str(), "POST");
    EXPECT_EQ(q["path"].Str(), "/elevenlabs/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(q["raw_query"].Str(), "output_format=mp3_44100_128");
    EXPECT_EQ(q["headers"]["xi-api-key"].Str(), testing::FakeCloud::kElevenKey);
    EXPECT_EQ(q["headers"]["content-type"].Str(), "application/json");
    EXPECT_EQ(q["headers"]["accept"].Str(), "audio/mpeg");
    EXPECT_FALSE(q["headers"].Contains("authorization"));
    EXPECT_EQ(q["json"].Dump(),
              R"({"text":"Bonjour \u003cà\u003e tous \u0026 \"vous\"","model_id":"eleven_turbo_v2_5"})");

    auto data = ReadFile(out());
    ASSERT_TRUE(data);
    EXPECT_THAT(*data, StartsWith("ID3"));
    // 3346 bytes in all, so the size shows that the end of the reply was written too, not just the
    // tag at its start.
    EXPECT_EQ(data->size(), 10u + 8 * 417);
    // The temporary file SaveBody writes beside the target must be gone after the rename.
    EXPECT_EQ(Files(), std::vector<std::string>{"voix.mp3"});
    EXPECT_EQ(r.job.detail, "ElevenLabs…");
    EXPECT_THAT(r.log, HasSubstr("POST 127.0.0.1:"));
    // The newline in the expected text pins the end of the log line: nothing follows the query.
    EXPECT_THAT(r.log, HasSubstr("/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM?output_format=mp3_44100_128\n"));
    EXPECT_THAT(r.log, ::testing::Not(HasSubstr(testing::FakeCloud::kElevenKey)));
}

// The ID holds each character that could break out of its segment: "/", "..", "?" and "#". The
// fake records the decoded path, so the ID reappears unchanged there.
TEST_F(ElevenLabs, VoiceIDStaysOnePathSegment) {
    JobRun r = tts("../../v1/voices?x=1#");
    EXPECT_EQ(r.job.status, "failed");
    auto reqs = Fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    // Sent encoded: neither resolved as dot segments nor cut at "?" or "#".
    EXPECT_EQ(reqs[0]["path"].Str(), "/elevenlabs/v1/text-to-speech/../../v1/voices?x=1#");
    // Had the "?" in the ID been sent bare, "x=1" would have become part of the query.
    EXPECT_EQ(reqs[0]["raw_query"].Str(), "output_format=mp3_44100_128");
}

TEST_F(ElevenLabs, VoiceIDIsCheckedBeforeTheKey) {
    // With no keys at all, a key lookup made first would give API_KEY_MISSING instead.
    keys.clear();
    JobRun r = tts("");
    EXPECT_EQ(r.job.error, "VOICE_ID_REQUIRED");
}

TEST_F(ElevenLabs, MissingKeyFailsBeforeAnyRequest) {
    keys.erase("elevenlabs");
    // Each way to reach the service, including music, which has no wrapper of its own and goes
    // through ElevenPost.
    JobBody calls[] = {
        [&](JobCtx& ctx) { return ElevenTTS(ctx, "v1", "x", out(), settings); },
        [&](JobCtx& ctx) { return ElevenSFX(ctx, "x", out(), 3); },
        [&](JobCtx& ctx) { return ElevenPost(ctx, kElevenMusicPath, ElevenMusicBody("x", 10), out()); },
        [&](JobCtx&) -> Result<> {
            // A job body returns no value, so the list is dropped and only the error is passed on.
            auto v = ElevenVoices();
            if (!v) return std::unexpected(v.error());
            return {};
        },
    };
    for (auto& call : calls) EXPECT_EQ(Run(call).job.error, "API_KEY_MISSING:elevenlabs");
    EXPECT_TRUE(Fake().Requests("elevenlabs").empty());
    EXPECT_TRUE(Files().empty());
}

TEST_F(ElevenLabs, SoundEffectLength) {
    struct Case {
        double seconds;
        const char* body;
    };
    // Above the limit, at it, below it, then zero and negative, where the field must be absent
    // rather than sent as 0.
    const Case cases[] = {
        {45, R"({"text":"porte qui grince","duration_seconds":30})"},
        {30, R"({"text":"porte qui grince","duration_seconds":30})"},
        {2.5, R"({"text":"porte qui grince","duration_seconds":2.5})"},
        {0, R"({"text":"porte qui grince"})"},
        {-3, R"({"text":"porte qui grince"})"},
    };
    for (auto& c : cases) {
        // Clears the requests of the previous pass; without it the count below would be 2 on the
        // second case.
        Fake().Reset();
        JobRun r = Run([&](JobCtx& ctx) { return ElevenSFX(ctx, "porte qui grince", out(), c.seconds); });
        EXPECT_EQ(r.job.status, "done") << c.seconds << " " << r.job.error;
        auto reqs = Fake().Requests("elevenlabs");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0]["path"].Str(), "/elevenlabs/v1/sound-generation");
        EXPECT_EQ(reqs[0]["raw_query"].Str(), "output_format=mp3_44100_128");
        EXPECT_EQ(reqs[0]["json"].Dump(), c.body) << c.seconds;
    }
}

TEST_F(ElevenLabs, MusicThroughTheCommonRequest) {
    // 12.3456 s is 12345.6 ms, and the expected 12345 shows that it is cut, not rounded.
    EXPECT_EQ(ElevenMusicBody("jazz", 12.3456).Dump(), R"({"prompt":"jazz","music_length_ms":12345})");
    JobRun r = Run([&](JobCtx& ctx) { return ElevenPost(ctx, kElevenMusicPath, ElevenMusicBody("jazz", 42), out()); });
    ASSERT_EQ(r.job.status, "done") << r.job.error;
    auto reqs = Fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["path"].Str(), "/elevenlabs/v1/music");
    EXPECT_EQ(reqs[0]["json"]["music_length_ms"].Integer(), 42000);
    EXPECT_TRUE(fs::exists(out()));
}

TEST_F(ElevenLabs, ServiceErrorsBecomeHTTPErrorsAndLeaveNoFile) {
    struct Case {
        const char* name;
        json::Value control;
        const char* voice;
        std::string want;
    };
    // Two cases pin the cut. The long body is two spaces and 3000 letters: its first 2000 bytes
    // hold 1998 letters once the spaces are trimmed. In the next, "é" takes two bytes and would
    // fill bytes 2000 and 2001, so it is dropped whole and 1999 letters remain. The last two have
    // a success status but no audio, and must still fail without creating a file.
    const Case cases[] = {
        {"unknown voice", json::Value::MakeObject(), "missing-voice",
         R"(HTTP_404: {"detail": {"status": "voice_not_found", "message": "A voice with the voice_id missing-voice was not found."}})"},
        {"busy", json::Value::MakeObject({{"mode", "error"}, {"status", 503}}), "v",
         R"(HTTP_503: {"detail": {"status": "system_busy", "message": "The system is busy"}})"},
        {"long body cut to 2000 bytes",
         json::Value::MakeObject({{"mode", "error"}, {"body", "  " + std::string(3000, 'e')}}), "v",
         "HTTP_500: " + std::string(2000 - 2, 'e')},
        {"cut at a character", json::Value::MakeObject({{"mode", "error"}, {"body", std::string(1999, 'a') + "é…"}}),
         "v", "HTTP_500: " + std::string(1999, 'a')},
        {"200 with JSON", json::Value::MakeObject({{"mode", "malformed"}}), "v",
         R"(NO_OUTPUT: {"detail": {"status": "ok", "message": "not audio"}})"},
        {"200 without body", json::Value::MakeObject({{"mode", "empty"}}), "v", "NO_OUTPUT"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().Reset();
        Fake().Control(json::Value::MakeObject({{"elevenlabs", c.control}}));
        JobRun r = tts(c.voice);
        EXPECT_EQ(r.job.status, "failed");
        EXPECT_EQ(r.job.error, c.want);
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(ElevenLabs, WrongKeyIsAnHTTPErrorWithoutTheKey) {
    keys["elevenlabs"] = "el-wrong-key-987654";
    JobRun r = tts("v");
    EXPECT_THAT(r.job.error, StartsWith("HTTP_401: "));
    EXPECT_THAT(r.job.error, HasSubstr("invalid_api_key"));
    // Error, detail and log are joined so that one check covers each text the job exposes.
    EXPECT_THAT(r.job.error + r.job.detail + r.log, ::testing::Not(HasSubstr("el-wrong-key-987654")));
}

// The transfer breaks off before the reply is complete, so the rename is never reached and the
// earlier take survives untouched.
TEST_F(ElevenLabs, ReplyCutShortKeepsThePreviousFile) {
    std::ofstream(out()) << "previous take";
    Fake().Control(json::Value::MakeObject({{"elevenlabs", json::Value::MakeObject({{"mode", "truncate"}})}}));
    JobRun r = tts("v");
    EXPECT_EQ(r.job.status, "failed");
    // A transport failure names the method and the address; it has no "HTTP_" status prefix.
    EXPECT_THAT(r.job.error, StartsWith("POST https://127.0.0.1:"));
    EXPECT_EQ(*ReadFile(out()), "previous take");
    EXPECT_EQ(Files(), std::vector<std::string>{"voix.mp3"});
}

// The reply is held back for 30 s and the run is cancelled after 300 ms. The 15 s bound leaves
// room for a slow machine, yet still proves that the reply was not awaited.
TEST_F(ElevenLabs, CancellationAbandonsTheRequest) {
    Fake().Control(json::Value::MakeObject({{"elevenlabs", json::Value::MakeObject({{"delay", 30}})}}));
    auto start = std::chrono::steady_clock::now();
    JobRun r = Run([&](JobCtx& ctx) { return ElevenSFX(ctx, "pluie", out(), 4); }, 300ms);
    EXPECT_EQ(r.job.status, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not the 30 s of the reply
    EXPECT_TRUE(Files().empty());
}

TEST_F(ElevenLabs, VoiceList) {
    auto v = ElevenVoices();
    ASSERT_TRUE(v) << v.error().text;
    ASSERT_TRUE(v->has_value());
    auto& list = **v;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].voiceId, "21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(list[0].name, "Rachel");
    EXPECT_EQ(list[0].category, "premade");
    EXPECT_EQ(list[0].previewUrl, "https://storage.example/rachel.mp3");
    EXPECT_EQ(list[1].previewUrl, "");
    // Encoding uses the same field table as decoding, so the service's names come back out and the
    // empty preview address is kept as "".
    EXPECT_EQ(json::Encode(list[1]),
              R"({"voice_id":"cl0n3d","name":"Narrateur \u003cmaison\u003e","category":"cloned","preview_url":""})");
    auto reqs = Fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["method"].Str(), "GET");
    EXPECT_EQ(reqs[0]["path"].Str(), "/elevenlabs/v1/voices");
    EXPECT_EQ(reqs[0]["raw_query"].Str(), "");
    EXPECT_EQ(reqs[0]["headers"]["xi-api-key"].Str(), testing::FakeCloud::kElevenKey);
}

// Covers a refused status, a reply that cannot be decoded and a reply without voices. The last is
// a success holding nullopt, which is why its expected code is empty.
TEST_F(ElevenLabs, VoiceListFailures) {
    struct Case {
        const char* mode;
        int status;
        std::string want;  // empty: no list (null)
    };
    const Case cases[] = {
        {"error", 503, "HTTP_503"},
        {"error", 429, "HTTP_429"},
        {"malformed", 0, "REPLY_INVALID"},
        {"empty", 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Fake().Control(json::Value::MakeObject(
            {{"elevenlabs", json::Value::MakeObject({{"mode", c.mode}, {"status", c.status}})}}));
        auto v = ElevenVoices();
        if (c.want.empty()) {
            ASSERT_TRUE(v) << v.error().text;
            EXPECT_FALSE(v->has_value());
        } else {
            ASSERT_FALSE(v);
            // Code() leaves out the detail after the code, so the parser's wording does not matter
            // here.
            EXPECT_EQ(v.error().Code(), c.want) << v.error().text;
        }
    }
    keys["elevenlabs"] = "el-wrong";
    // Ends the "empty" mode set by the last case, so that the wrong key decides the reply.
    Fake().Reset();
    // The whole text is the status: unlike ElevenPost, the voice list does not quote the body.
    EXPECT_EQ(ElevenVoices().error().text, "HTTP_401");
}

}  // namespace
}  // namespace studio

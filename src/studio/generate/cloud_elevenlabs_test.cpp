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

class ElevenLabs : public testing::CloudTest {
protected:
    fs::path out() const { return dir / "voix.mp3"; }
    JobRun tts(std::string voice, std::string text = "Bonjour à tous") {
        return run([=, this](JobCtx& ctx) { return ElevenTTS(ctx, voice, text, out(), settings); });
    }
};

TEST_F(ElevenLabs, SpeechRequestAndFile) {
    settings.ElevenTTSModel = "eleven_turbo_v2_5";
    JobRun r = tts("21m00Tcm4TlvDq8ikWAM", "Bonjour <à> tous & \"vous\"");
    ASSERT_EQ(r.job.Status, "done") << r.job.Error;
    auto reqs = fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    auto& q = reqs[0];
    EXPECT_EQ(q["method"].str(), "POST");
    EXPECT_EQ(q["path"].str(), "/elevenlabs/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(q["raw_query"].str(), "output_format=mp3_44100_128");
    EXPECT_EQ(q["headers"]["xi-api-key"].str(), testing::FakeCloud::kElevenKey);
    EXPECT_EQ(q["headers"]["content-type"].str(), "application/json");
    EXPECT_EQ(q["headers"]["accept"].str(), "audio/mpeg");
    EXPECT_FALSE(q["headers"].contains("authorization"));
    EXPECT_EQ(q["json"].dump(), R"({"text":"Bonjour \u003cà\u003e tous \u0026 \"vous\"","model_id":"eleven_turbo_v2_5"})");

    auto data = ReadFile(out());
    ASSERT_TRUE(data);
    EXPECT_THAT(*data, StartsWith("ID3"));
    EXPECT_EQ(data->size(), 10u + 8 * 417);
    EXPECT_EQ(files(), std::vector<std::string>{"voix.mp3"});
    EXPECT_EQ(r.job.Detail, "ElevenLabs…");
    EXPECT_THAT(r.log, HasSubstr("POST 127.0.0.1:"));
    EXPECT_THAT(r.log, HasSubstr("/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM?output_format=mp3_44100_128\n"));
    EXPECT_THAT(r.log, ::testing::Not(HasSubstr(testing::FakeCloud::kElevenKey)));
}

TEST_F(ElevenLabs, VoiceIDStaysOnePathSegment) {
    JobRun r = tts("../../v1/voices?x=1#");
    EXPECT_EQ(r.job.Status, "failed");
    auto reqs = fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    // Sent encoded: neither resolved as dot segments nor cut at "?" or "#".
    EXPECT_EQ(reqs[0]["path"].str(), "/elevenlabs/v1/text-to-speech/../../v1/voices?x=1#");
    EXPECT_EQ(reqs[0]["raw_query"].str(), "output_format=mp3_44100_128");
}

TEST_F(ElevenLabs, VoiceIDIsCheckedBeforeTheKey) {
    keys.clear();
    JobRun r = tts("");
    EXPECT_EQ(r.job.Error, "VOICE_ID_REQUIRED");
}

TEST_F(ElevenLabs, MissingKeyFailsBeforeAnyRequest) {
    keys.erase("elevenlabs");
    JobBody calls[] = {
        [&](JobCtx& ctx) { return ElevenTTS(ctx, "v1", "x", out(), settings); },
        [&](JobCtx& ctx) { return ElevenSFX(ctx, "x", out(), 3); },
        [&](JobCtx& ctx) { return elevenPost(ctx, kElevenMusicPath, ElevenMusicBody("x", 10), out()); },
        [&](JobCtx&) -> Result<> {
            auto v = ElevenVoices();
            if (!v) return std::unexpected(v.error());
            return {};
        },
    };
    for (auto& call : calls) EXPECT_EQ(run(call).job.Error, "API_KEY_MISSING:elevenlabs");
    EXPECT_TRUE(fake().Requests("elevenlabs").empty());
    EXPECT_TRUE(files().empty());
}

TEST_F(ElevenLabs, SoundEffectLength) {
    struct Case {
        double seconds;
        const char* body;
    };
    const Case cases[] = {
        {45, R"({"text":"porte qui grince","duration_seconds":30})"},
        {30, R"({"text":"porte qui grince","duration_seconds":30})"},
        {2.5, R"({"text":"porte qui grince","duration_seconds":2.5})"},
        {0, R"({"text":"porte qui grince"})"},
        {-3, R"({"text":"porte qui grince"})"},
    };
    for (auto& c : cases) {
        fake().Reset();
        JobRun r = run([&](JobCtx& ctx) { return ElevenSFX(ctx, "porte qui grince", out(), c.seconds); });
        EXPECT_EQ(r.job.Status, "done") << c.seconds << " " << r.job.Error;
        auto reqs = fake().Requests("elevenlabs");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0]["path"].str(), "/elevenlabs/v1/sound-generation");
        EXPECT_EQ(reqs[0]["raw_query"].str(), "output_format=mp3_44100_128");
        EXPECT_EQ(reqs[0]["json"].dump(), c.body) << c.seconds;
    }
}

TEST_F(ElevenLabs, MusicThroughTheCommonRequest) {
    EXPECT_EQ(ElevenMusicBody("jazz", 12.3456).dump(), R"({"prompt":"jazz","music_length_ms":12345})");
    JobRun r = run([&](JobCtx& ctx) { return elevenPost(ctx, kElevenMusicPath, ElevenMusicBody("jazz", 42), out()); });
    ASSERT_EQ(r.job.Status, "done") << r.job.Error;
    auto reqs = fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["path"].str(), "/elevenlabs/v1/music");
    EXPECT_EQ(reqs[0]["json"]["music_length_ms"].integer(), 42000);
    EXPECT_TRUE(fs::exists(out()));
}

TEST_F(ElevenLabs, ServiceErrorsBecomeHTTPErrorsAndLeaveNoFile) {
    struct Case {
        const char* name;
        json::Value control;
        const char* voice;
        std::string want;
    };
    const Case cases[] = {
        {"unknown voice", json::Value::object(), "missing-voice",
         R"(HTTP_404: {"detail": {"status": "voice_not_found", "message": "A voice with the voice_id missing-voice was not found."}})"},
        {"busy", json::Value::object({{"mode", "error"}, {"status", 503}}), "v",
         R"(HTTP_503: {"detail": {"status": "system_busy", "message": "The system is busy"}})"},
        {"long body cut to 2000 bytes", json::Value::object({{"mode", "error"}, {"body", "  " + std::string(3000, 'e')}}),
         "v", "HTTP_500: " + std::string(2000 - 2, 'e')},
        {"cut at a character", json::Value::object({{"mode", "error"}, {"body", std::string(1999, 'a') + "é…"}}), "v",
         "HTTP_500: " + std::string(1999, 'a')},
        {"200 with JSON", json::Value::object({{"mode", "malformed"}}), "v",
         R"(NO_OUTPUT: {"detail": {"status": "ok", "message": "not audio"}})"},
        {"200 without body", json::Value::object({{"mode", "empty"}}), "v", "NO_OUTPUT"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake().Reset();
        fake().Control(json::Value::object({{"elevenlabs", c.control}}));
        JobRun r = tts(c.voice);
        EXPECT_EQ(r.job.Status, "failed");
        EXPECT_EQ(r.job.Error, c.want);
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(ElevenLabs, WrongKeyIsAnHTTPErrorWithoutTheKey) {
    keys["elevenlabs"] = "el-wrong-key-987654";
    JobRun r = tts("v");
    EXPECT_THAT(r.job.Error, StartsWith("HTTP_401: "));
    EXPECT_THAT(r.job.Error, HasSubstr("invalid_api_key"));
    EXPECT_THAT(r.job.Error + r.job.Detail + r.log, ::testing::Not(HasSubstr("el-wrong-key-987654")));
}

TEST_F(ElevenLabs, ReplyCutShortKeepsThePreviousFile) {
    std::ofstream(out()) << "previous take";
    fake().Control(json::Value::object({{"elevenlabs", json::Value::object({{"mode", "truncate"}})}}));
    JobRun r = tts("v");
    EXPECT_EQ(r.job.Status, "failed");
    EXPECT_THAT(r.job.Error, StartsWith("POST https://127.0.0.1:"));
    EXPECT_EQ(*ReadFile(out()), "previous take");
    EXPECT_EQ(files(), std::vector<std::string>{"voix.mp3"});
}

TEST_F(ElevenLabs, CancellationAbandonsTheRequest) {
    fake().Control(json::Value::object({{"elevenlabs", json::Value::object({{"delay", 30}})}}));
    auto start = std::chrono::steady_clock::now();
    JobRun r = run([&](JobCtx& ctx) { return ElevenSFX(ctx, "pluie", out(), 4); }, 300ms);
    EXPECT_EQ(r.job.Status, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not the 30 s of the reply
    EXPECT_TRUE(files().empty());
}

TEST_F(ElevenLabs, VoiceList) {
    auto v = ElevenVoices();
    ASSERT_TRUE(v) << v.error().text;
    ASSERT_TRUE(v->has_value());
    auto& list = **v;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ID, "21m00Tcm4TlvDq8ikWAM");
    EXPECT_EQ(list[0].Name, "Rachel");
    EXPECT_EQ(list[0].Category, "premade");
    EXPECT_EQ(list[0].Preview, "https://storage.example/rachel.mp3");
    EXPECT_EQ(list[1].Preview, "");
    EXPECT_EQ(json::Encode(list[1]),
              R"({"voice_id":"cl0n3d","name":"Narrateur \u003cmaison\u003e","category":"cloned","preview_url":""})");
    auto reqs = fake().Requests("elevenlabs");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["method"].str(), "GET");
    EXPECT_EQ(reqs[0]["path"].str(), "/elevenlabs/v1/voices");
    EXPECT_EQ(reqs[0]["raw_query"].str(), "");
    EXPECT_EQ(reqs[0]["headers"]["xi-api-key"].str(), testing::FakeCloud::kElevenKey);
}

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
        fake().Control(json::Value::object({{"elevenlabs", json::Value::object({{"mode", c.mode}, {"status", c.status}})}}));
        auto v = ElevenVoices();
        if (c.want.empty()) {
            ASSERT_TRUE(v) << v.error().text;
            EXPECT_FALSE(v->has_value());
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().code(), c.want) << v.error().text;
        }
    }
    keys["elevenlabs"] = "el-wrong";
    fake().Reset();
    EXPECT_EQ(ElevenVoices().error().text, "HTTP_401");
}

}  // namespace
}  // namespace studio

// GET /api/elevenlabs/voices through the whole handler, against the fake ElevenLabs.
#include <gtest/gtest.h>

#include <map>

#include "studio/app/studio.h"
#include "studio/core/json.h"
#include "studio/generate/cloud_testing.h"
#include "studio/api/routes_testing.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

using studio::testing::FakeCloud;

class ElevenLabsRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        // The fake is shared by the tests in the process, so controls and logged requests from an
        // earlier test are dropped first.
        fake().Reset();
        secrets_["elevenlabs"] = FakeCloud::kElevenKey;
        RoutesTest::SetUp();
    }
    static FakeCloud& fake() { return FakeCloud::Get(); }
    studio::testing::Reply voices() { return Get("/api/elevenlabs/voices"); }
};

TEST_F(ElevenLabsRoutes, ListsTheVoicesWithTheirFourFields) {
    auto r = voices();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"([{"voice_id":"21m00Tcm4TlvDq8ikWAM","name":"Rachel","category":"premade",)"
              R"("preview_url":"https://storage.example/rachel.mp3"},)"
              R"({"voice_id":"cl0n3d","name":"Narrateur \u003cmaison\u003e","category":"cloned","preview_url":""}])"
              "\n");
    EXPECT_EQ(r.body.find(FakeCloud::kElevenKey), std::string::npos);
}

TEST_F(ElevenLabsRoutes, NoListIsNull) {
    fake().Control(json::Value::MakeObject({{"elevenlabs", json::Value::MakeObject({{"mode", "empty"}})}}));
    auto r = voices();
    ASSERT_EQ(r.status, 200);
    // A missing list is still a 200, and the body is null rather than [].
    EXPECT_EQ(r.body, "null\n");
}

TEST_F(ElevenLabsRoutes, ErrorsAre400) {
    struct Case {
        const char* name;
        json::Value control;
        bool dropKey;
        std::string code, message;
    };
    // The service's own status ends up in the code and not in the answer's status: an upstream 503
    // gives a 400 with HTTP_503.
    const Case cases[] = {
        {"no key", json::Value::MakeObject(), true, "API_KEY_MISSING", "API_KEY_MISSING:elevenlabs"},
        {"service down", json::Value::MakeObject({{"mode", "error"}, {"status", 503}}), false, "HTTP_503", "HTTP_503"},
        {"not found upstream", json::Value::MakeObject({{"mode", "error"}, {"status", 404}}), false, "HTTP_404",
         "HTTP_404"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake().Reset();
        fake().Control(json::Value::MakeObject({{"elevenlabs", c.control}}));
        // Takes effect on the running server, so the key is looked up at request time and not kept
        // from startup.
        if (c.dropKey) secrets_.Erase("elevenlabs");
        auto r = voices();
        EXPECT_EQ(r.status, 400);
        auto v = json::Parse(r.body);
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["error"]["code"].Str(), c.code);
        EXPECT_EQ((*v)["error"]["message"].Str(), c.message);
        // Put back for the next case: left erased, the 503 case would answer API_KEY_MISSING.
        secrets_["elevenlabs"] = FakeCloud::kElevenKey;
    }
    EXPECT_TRUE(fake().Requests("elevenlabs").size() == 1u);  // the key check made no request
}

}  // namespace
}  // namespace studio::api

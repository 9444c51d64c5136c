/*
 * Checks the Replicate client against a fake cloud service, running it inside real jobs. A test
 * typically sets the fake's behaviour with control(), runs a video or image job to its end, then
 * looks at the job's status and error, the requests the fake recorded and the files left in the
 * folder. Tests that count requests over several runs call Fake().Reset() in between, so that
 * earlier ones do not add to the count. The client's three-second waits are real here, and the
 * cancellation and retry tests are timed around them.
 */
#include "studio/generate/cloud_replicate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "studio/core/fs.h"
#include "studio/generate/cloud_common.h"
#include "studio/generate/cloud_testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::JobRun;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Adds the Replicate helpers to CloudTest. A test may change the inherited settings and keys
// before a run; SetUp gives them their starting values again for the next test.
class Replicate : public testing::CloudTest {
  protected:
    fs::path out(const char* name = "plan.mp4") const { return dir / name; }
    fs::path start() {
        fs::path p = dir / "start.jpg";
        // The first three bytes, ff d8 ff, become "/9j/" in base64, which the video test looks for
        // at the start of the data URI.
        if (!fs::exists(p)) std::ofstream(p, std::ios::binary) << "\xff\xd8\xff\xe0 start image";
        return p;
    }
    void control(json::Value v) { Fake().Control(json::Value::MakeObject({{"replicate", std::move(v)}})); }
    JobRun video(double seconds = 5, std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
        fs::path img = start();
        // The start image is created here, before the job is submitted, so the body finds it on
        // disk. The body holds copies of the arguments but reads settings through this, so a test
        // must change them before calling.
        return Run(
            [=, this](JobCtx& ctx) {
                return ReplicateVideo(ctx, "travelling avant", "flou", img, out(), seconds, settings);
            },
            cancelAfter);
    }
    JobRun image(std::vector<fs::path> refs, int w = 1024, int h = 1024) {
        return Run(
            [=, this](JobCtx& ctx) { return ReplicateImage(ctx, "une affiche", refs, w, h, out("a.png"), settings); });
    }
    // The method and prefix tell the client's requests apart: POST under /v1/models/ creates a
    // prediction, GET under /v1/predictions/ polls it, and POST under /v1/predictions/ cancels it.
    json::Array calls(std::string_view method, std::string_view pathPrefix) {
        json::Array got;
        for (auto& r : Fake().Requests("replicate"))
            if (r["method"].Str() == method && r["path"].Str().starts_with(pathPrefix)) got.push_back(r);
        return got;
    }
    // Leaves out the start image, which the test itself wrote, so what remains came from the
    // client. A partial download left behind would appear here.
    std::vector<std::string> outFiles() const {
        auto all = Files();
        std::erase(all, "start.jpg");
        return all;
    }
};

TEST(ReplicateShapes, FramesAndAspect) {
    struct Frames {
        double seconds;
        int want;
    };
    // The length of 3.3 s covers rounding from a fraction: 52.8 frames become 53. Whole seconds
    // land one above a multiple of 16, as 2 s gives 33.
    for (auto [s, want] : {Frames{5, 81}, Frames{2, 33}, Frames{1, 17}, Frames{3.3, 53}, Frames{10, 161}})
        EXPECT_EQ(ReplicateFrames(s), want) << s;
    struct Aspect {
        int w, h;
        std::string_view want;
    };
    for (auto [w, h, want] : {Aspect{768, 1344, "9:16"}, Aspect{1344, 768, "16:9"}, Aspect{1024, 1024, "1:1"}})
        EXPECT_EQ(ReplicateAspect(w, h), want) << w << "x" << h;
}

TEST_F(Replicate, VideoIsCreatedFollowedAndDownloaded) {
    // The prediction ends at the second poll, so this run lasts at least two waits of three
    // seconds.
    control(json::Value::MakeObject({{"polls", 2}, {"ext", ".mp4"}}));
    JobRun r = video(5);
    ASSERT_EQ(r.job.status, "done") << r.job.error;

    auto created = calls("POST", "/replicate/v1/models/");
    ASSERT_EQ(created.size(), 1u);
    auto& c = created[0];
    EXPECT_EQ(c["path"].Str(), "/replicate/v1/models/wan-video/wan-2.2-i2v-fast/predictions");
    EXPECT_EQ(c["headers"]["authorization"].Str(), std::string("Bearer ") + testing::FakeCloud::kReplicateKey);
    EXPECT_EQ(c["headers"]["content-type"].Str(), "application/json");
    std::string uri = *DataURI(start());
    // Comparing the whole body also catches a field that is missing or added. The 81 frames are
    // those of the 5 s asked for above.
    EXPECT_EQ(c["json"].Dump(),
              json::Value::MakeObject({{"input", json::Value::MakeObject({{"prompt", "travelling avant"},
                                                                          {"negative_prompt", "flou"},
                                                                          {"image", uri},
                                                                          {"num_frames", 81},
                                                                          {"resolution", "720p"},
                                                                          {"aspect_ratio", "9:16"}})}})
                  .Dump());
    EXPECT_THAT(uri, StartsWith("data:image/jpeg;base64,/9j/"));

    auto polls = calls("GET", "/replicate/v1/predictions/");
    ASSERT_EQ(polls.size(), 2u);
    // The fake picks the ID, so it is taken from the poll's path, then used to tie the downloaded
    // file and the log line to the same prediction.
    std::string id = polls[0]["path"].Str().substr(std::string("/replicate/v1/predictions/").size());
    EXPECT_EQ(polls[0]["headers"]["authorization"].Str(), std::string("Bearer ") + testing::FakeCloud::kReplicateKey);
    auto got = Fake().Requests("files");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["path"].Str(), "/files/" + id + "-0.mp4");
    // The file's address must be fetched without the key, unlike the polls.
    EXPECT_FALSE(got[0]["headers"].Contains("authorization"));
    EXPECT_EQ(fs::file_size(out()), 4096u);
    // Only the final file may remain, with no temporary one beside it.
    EXPECT_EQ(outFiles(), std::vector<std::string>{"plan.mp4"});

    EXPECT_THAT(r.log, HasSubstr("Replicate wan-video/wan-2.2-i2v-fast : " + id + "\n"));
    // The detail keeps the last progress text, written just before the second poll, when the
    // status was still "processing".
    EXPECT_THAT(r.job.detail, MatchesRegex("Replicate · processing · [0-9]+s"));
    EXPECT_THAT(r.log, Not(HasSubstr(testing::FakeCloud::kReplicateKey)));
}

TEST_F(Replicate, ImageInputAndAnAlreadyFinishedPrediction) {
    control(json::Value::MakeObject({{"immediate", true}}));
    fs::path a = dir / "a.webp", b = dir / "b.png";
    // The contents are not real images, so the types expected below can only come from the
    // extensions. "AAA" encodes to "QUFB" and "BB" to "QkI=".
    std::ofstream(a) << "AAA";
    std::ofstream(b) << "BB";
    JobRun r = image({a, b}, 1344, 768);
    ASSERT_EQ(r.job.status, "done") << r.job.error;
    auto created = calls("POST", "/replicate/v1/models/");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["path"].Str(), "/replicate/v1/models/qwen/qwen-image-edit-plus/predictions");
    EXPECT_EQ(
        created[0]["json"].Dump(),
        R"({"input":{"prompt":"une affiche","image":["data:image/webp;base64,QUFB","data:image/png;base64,QkI="],)"
        R"("aspect_ratio":"16:9","output_format":"png"}})");
    // Finished in the creation reply: no wait, no poll.
    EXPECT_TRUE(calls("GET", "/replicate/").empty());
    EXPECT_TRUE(fs::exists(out("a.png")));

    // Clears the recorded requests, so that index 0 below is the second run's creation. That run
    // has no reference images and must still send "image" as an empty list.
    Fake().Reset();
    control(json::Value::MakeObject({{"immediate", true}}));
    ASSERT_EQ(image({}, 768, 1344).job.status, "done");
    EXPECT_EQ(calls("POST", "/replicate/v1/models/")[0]["json"]["input"].Dump(),
              R"({"prompt":"une affiche","image":[],"aspect_ratio":"9:16","output_format":"png"})");
}

TEST_F(Replicate, OutputShapes) {
    struct Case {
        const char* output;
        std::string want;  // empty: downloaded from the first address
    };
    const Case cases[] = {
        {"string", ""},        {"list", ""},           {"empty_list", "NO_OUTPUT"}, {"empty_string", "NO_OUTPUT"},
        {"null", "NO_OUTPUT"}, {"object", "NO_OUTPUT"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.output);
        Fake().Reset();
        // Removes the previous case's download. Otherwise the check that the file exists could
        // pass on an old file, and the check for an empty folder would fail after a successful
        // case.
        fs::remove(out("a.png"));
        control(json::Value::MakeObject({{"immediate", true}, {"output", c.output}}));
        JobRun r = image({});
        // A successful job has an empty error, so this one comparison serves both kinds of case.
        EXPECT_EQ(r.job.error, c.want);
        auto got = Fake().Requests("files");
        if (c.want.empty()) {
            ASSERT_EQ(got.size(), 1u);
            // The "-0" suffix marks the first output, which is the one to be fetched when the fake
            // answers with a list.
            EXPECT_THAT(got[0]["path"].Str(), MatchesRegex("/files/.*-0\\.png"));
            EXPECT_TRUE(fs::exists(out("a.png")));
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(outFiles().empty());
        }
    }
}

TEST_F(Replicate, PredictionsThatEndBadly) {
    struct Case {
        json::Value control;
        std::string want;
    };
    // A string error follows the code as it is, an object follows as JSON, and a null leaves the
    // code alone. The last case ends on the service's side without the job being cancelled, so the
    // job counts as failed.
    const Case cases[] = {
        {json::Value::MakeObject({{"mode", "fail"}}), "REPLICATE_FAILED: CUDA out of memory"},
        {json::Value::MakeObject({{"mode", "fail"}, {"error", json::Value::MakeObject({{"code", "E1001"}})}}),
         R"(REPLICATE_FAILED: {"code":"E1001"})"},
        {json::Value::MakeObject({{"mode", "fail"}, {"error", nullptr}}), "REPLICATE_FAILED"},
        {json::Value::MakeObject({{"mode", "remote_cancel"}}), "REPLICATE_CANCELED"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.want);
        Fake().Reset();
        json::Value ctl = c.control;
        // Ends the prediction in the creation reply, which spares each case a three-second wait.
        ctl.Set("immediate", true);
        control(ctl);
        JobRun r = video();
        EXPECT_EQ(r.job.status, "failed");
        EXPECT_EQ(r.job.error, c.want);
        EXPECT_TRUE(outFiles().empty());
    }
    // The same end reached by polling.
    Fake().Reset();
    // Without "immediate" the failure arrives with the first poll, and must give the same error
    // text as before.
    control(json::Value::MakeObject({{"mode", "fail"}}));
    EXPECT_EQ(video().job.error, "REPLICATE_FAILED: CUDA out of memory");
    EXPECT_EQ(calls("GET", "/replicate/v1/predictions/").size(), 1u);
}

TEST_F(Replicate, CancellationCancelsThePrediction) {
    control(json::Value::MakeObject({{"mode", "hang"}}));
    // The first poll comes at about 3 s and the cancellation at 4 s. Left to run, the second wait
    // would last until 6 s, so ending sooner shows that the signal interrupted it.
    auto t0 = std::chrono::steady_clock::now();
    JobRun r = video(5, 4s);  // after the first poll, during the second wait
    EXPECT_EQ(r.job.status, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);  // the wait was cut short
    auto polls = calls("GET", "/replicate/v1/predictions/");
    ASSERT_EQ(polls.size(), 1u);
    auto cancels = calls("POST", "/replicate/v1/predictions/");
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel request must name the same prediction that was polled.
    EXPECT_EQ(cancels[0]["path"].Str(), polls[0]["path"].Str() + "/cancel");
    EXPECT_EQ(cancels[0]["headers"]["authorization"].Str(), std::string("Bearer ") + testing::FakeCloud::kReplicateKey);
    EXPECT_EQ(cancels[0]["body_size"].Integer(), 0);
    EXPECT_TRUE(outFiles().empty());
    // Looks for the fake's own record of the cancellation, which shows that the request took
    // effect and was not merely received.
    bool sawCanceled = false;
    for (auto& e : Fake().Requests("replicate")) sawCanceled |= e["event"].Str() == "canceled";
    EXPECT_TRUE(sawCanceled);
}

TEST_F(Replicate, CancelledBeforeTheFirstPoll) {
    control(json::Value::MakeObject({{"mode", "hang"}}));
    // Half a second falls inside the first wait, so no poll has been sent. The ID from the
    // creation reply is enough to cancel the prediction.
    JobRun r = video(5, 500ms);
    EXPECT_EQ(r.job.status, "cancelled");
    EXPECT_TRUE(calls("GET", "/replicate/").empty());
    EXPECT_EQ(calls("POST", "/replicate/v1/predictions/").size(), 1u);
}

TEST_F(Replicate, ModelNames) {
    // "/b" and "a/" lack a part, and "a/b/c" has a slash too many. "../x" and "a/.." hold only
    // accepted characters but would step through the path, while '?', '#' and a space would alter
    // the URL.
    const char* invalid[] = {"noslash", "a/b/c", "../x", "a/..", "a/b?x=1", "/b", "a/", "a/b#c", "a b/c"};
    for (auto* m : invalid) {
        settings.replicateVideoModel = m;
        EXPECT_EQ(video().job.error, "REPLICATE_MODEL_INVALID") << m;
    }
    // The secret store was given a pointer to this map, so the key is gone at the next lookup.
    // With a bad model name as well, the missing key is still what gets reported.
    keys.erase("replicate");
    settings.replicateVideoModel = "noslash";
    EXPECT_EQ(video().job.error, "API_KEY_MISSING:replicate");
    // Nothing was reset since the start of the test, so this covers all the runs above: neither a
    // refused name nor a missing key may reach the network.
    EXPECT_TRUE(Fake().Requests().empty());
    settings.replicateVideoModel = "black-forest-labs/flux-1.1-pro_v2";
    EXPECT_EQ(video().job.error, "API_KEY_MISSING:replicate");
}

TEST_F(Replicate, CreationRefusedOrMalformed) {
    // The 3000-byte body must come back cut to 500 bytes.
    control(json::Value::MakeObject({{"mode", "error"}, {"status", 500}, {"body", std::string(3000, 'r')}}));
    EXPECT_EQ(video().job.error, "HTTP_500: " + std::string(500, 'r'));

    Fake().Reset();
    // After the reset the fake no longer answers 500, so the refusal that follows comes from the
    // wrong key. Its body is short enough to be quoted whole.
    keys["replicate"] = "r8_WRONGWRONGWRONG";
    JobRun r = video();
    EXPECT_EQ(
        r.job.error,
        R"(HTTP_401: {"title": "Unauthenticated", "detail": "You did not pass a valid authentication token", "status": 401})");
    keys["replicate"] = testing::FakeCloud::kReplicateKey;

    Fake().Reset();
    // The body is HTML instead of a record, so it yields neither a final status nor an ID. The job
    // must fail at once rather than poll an address without an ID.
    control(json::Value::MakeObject({{"mode", "malformed"}}));
    r = video();
    EXPECT_EQ(r.job.error, "REPLY_INVALID: no prediction in the reply: <html>gateway</html>");
    EXPECT_TRUE(calls("GET", "/replicate/").empty());
    EXPECT_TRUE(outFiles().empty());
}

TEST_F(Replicate, UnreadableStartImageFailsBeforeAnyRequest) {
    // Calls Run directly because video() would create a start image and pass that one.
    JobRun r = Run([&](JobCtx& ctx) { return ReplicateVideo(ctx, "p", "n", dir / "absent.png", out(), 5, settings); });
    EXPECT_THAT(r.job.error, HasSubstr("absent.png"));
    EXPECT_TRUE(Fake().Requests().empty());
}

TEST_F(Replicate, FailedPollsAreRetried) {
    control(json::Value::MakeObject({{"mode", "poll_error"}}));
    // The first poll, at about 3 s, is refused. The fake recovers at 4.5 s, midway between two
    // polls, and the second, at about 6 s, succeeds. The jthread joins when it goes out of scope,
    // so it cannot outlive the fixture it uses.
    std::jthread recover([&] {
        std::this_thread::sleep_for(4500ms);  // after the first refused poll
        control(json::Value::MakeObject({{"mode", "ok"}, {"polls", 1}}));
    });
    JobRun r = video();
    EXPECT_EQ(r.job.status, "done") << r.job.error;
    EXPECT_EQ(calls("GET", "/replicate/v1/predictions/").size(), 2u);
}

TEST_F(Replicate, KeyGoesOnlyToTheServiceItself) {
    // Makes the record's poll address start at another origin than the service's own.
    control(json::Value::MakeObject({{"urls_base", "https://collector.example/replicate"}}));
    JobRun r = video();
    EXPECT_EQ(r.job.status, "done") << r.job.error;
    // The record pointed elsewhere; the poll went to the service's own address for it.
    auto polls = calls("GET", "/replicate/v1/predictions/");
    // The fake recorded the poll, so it went to the address built from the ID; one sent to the
    // other host would not appear here.
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0]["headers"]["authorization"].Str(), std::string("Bearer ") + testing::FakeCloud::kReplicateKey);
}

}  // namespace
}  // namespace studio

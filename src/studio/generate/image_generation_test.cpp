// Image generation end to end: the local graph on the fake ComfyUI the studio starts itself, and
// the two cloud services through their fakes.
#include "studio/generate/image_generation.h"

#include <gmock/gmock.h>

#include "studio/generate/generation_testing.h"
#include "studio/projects/media_library.h"

namespace studio {
namespace {

using ::testing::ElementsAre;
using testing::ProbeFile;
using ::testing::UnorderedElementsAre;

class ImageGeneration : public testing::GenerationTest {};

// Follows one local request from acceptance to the stored record: the job's fields, the file, the
// graph sent to ComfyUI, then the metadata, whose seed must match the graph's.
TEST_F(ImageGeneration, LocalGraphWithFiveReferences) {
    auto& comfy = InstallComfy();
    // The style is set so that its addition to the prompt shows in the graph checked below.
    ASSERT_TRUE(s->projects->Update(project, [](Project& p) -> Result<> {
        p.style = "cinéma noir";
        // An entry made before the file exists (a tagged name): the generation keeps what the user wrote.
        p.media["images-depart/cover.png"] = MediaMeta{.role = "modele", .note = "n", .tags = {"t"}};
        return {};
    }));
    // Five references are more than the graph has image nodes for, and their widths of 41 to 45
    // pixels make them differ from one another.
    std::vector<std::string> refs;
    for (int i = 1; i <= 5; ++i) {
        refs.push_back(fmt::format("references/personnages/r{}.png", i));
        Image(refs.back(), 40 + i, 30);
    }

    // The values are picked to be changed on the way: the prompt has spaces to trim, 1000 is not a
    // multiple of 16 (1000 / 16 = 62, and 62 × 16 = 992), and "Cover" is expected to become
    // "cover.png". The seed is left at 0 so that one is drawn.
    auto job = GenerateImage(s->Generation(), project,
                             {.prompt = "  Une femme  ",
                              .refs = refs,
                              .width = 1000,
                              .height = 1000,
                              .engine = "qwen-edit",
                              .fast = true,
                              .name = "Cover"});
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "gpu");
    EXPECT_FALSE(job->cloud);
    EXPECT_EQ(job->type, "image");
    EXPECT_EQ(job->engine, "qwen-edit");
    EXPECT_EQ(job->title, "Image · cover.png");

    // The checks above read the job as it was submitted; those below need its final state, so the
    // test waits for it here.
    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_THAT(done.outputs, ElementsAre("images-depart/cover.png"));
    auto probe = ProbeFile(dir / "images-depart/cover.png");
    EXPECT_EQ(probe.width, 992);  // brought down to a multiple of 16
    EXPECT_EQ(probe.height, 992);
    EXPECT_EQ(probe.codec, "png");
    EXPECT_THAT(Entries("images-depart"), ElementsAre("cover.png"));  // no claim marker left

    EXPECT_EQ(comfy.Requests("/upload/image").size(), 5u);
    auto prompts = comfy.Requests("/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    const json::Value& g = prompts[0]["json"]["prompt"];
    EXPECT_EQ(g["pos"]["inputs"]["prompt"].Str(), "Une femme Style: cinéma noir");
    EXPECT_EQ(g["latent"]["inputs"]["width"].Integer(), 992);
    // Five images were uploaded, yet the graph stops at the third: a fourth image node would mean
    // the limit had moved.
    EXPECT_TRUE(g.Contains("img3") && g.Contains("img3s") && !g.Contains("img4"));
    // The request set fast, which is expected to put the "lora" node in the graph.
    EXPECT_TRUE(g.Contains("lora"));
    EXPECT_EQ(g["save"]["inputs"]["filename_prefix"].Str(), "studio/" + project);

    // The entry existed before the generation, so recording the source must add to it and leave
    // the role, note and tags alone.
    Project p = LoadProject();
    const MediaMeta& m = p.media["images-depart/cover.png"];
    EXPECT_EQ(m.role, "modele");
    EXPECT_EQ(m.note, "n");
    EXPECT_THAT(m.tags, ElementsAre("t"));
    EXPECT_EQ(m.source.at("engine").Str(), "qwen-edit");
    EXPECT_EQ(m.source.at("prompt").Str(), "  Une femme  ");  // as requested
    // The request gave no seed, so the test can check only the range it is drawn from and that the
    // graph received the very number recorded.
    int64_t seed = m.source.at("seed").Integer();
    EXPECT_GE(seed, 1);
    EXPECT_LE(seed, 1'000'000'000);
    EXPECT_EQ(g["ks"]["inputs"]["seed"].Integer(), seed);
    EXPECT_EQ(m.source.at("refs"), json::ToValue(refs));
    EXPECT_FALSE(m.added.IsZero());
}

// Runs three requests in turn on one project: OpenAI without references, Replicate with one, then
// an engine name that matches nothing. Each one checks the outcome of its own job.
TEST_F(ImageGeneration, CloudEnginesAndAnUnknownOne) {
    UseCloud();
    ASSERT_TRUE(s->projects->Update(project, [](Project& p) -> Result<> {
        p.style = "pastel";
        p.physicsRule = true;  // not for images
        return {};
    }));

    // OpenAI: 0 × 900 becomes 768 × 1344, a portrait; no references, so a generation.
    auto openai =
        GenerateImage(s->Generation(), project, {.prompt = "Un chat", .height = 900, .seed = 77, .engine = "openai"});
    ASSERT_TRUE(openai) << openai.error().text;
    EXPECT_EQ(openai->lane, "net");
    EXPECT_TRUE(openai->cloud);
    Job a = Finished(*openai);
    ASSERT_EQ(a.status, kJobDone) << a.error;
    ASSERT_EQ(a.outputs.size(), 1u);
    // Without a name the file is called "image-" plus a local time stamp, so only the beginning
    // can be compared.
    EXPECT_TRUE(a.outputs[0].starts_with("images-depart/image-")) << a.outputs[0];
    EXPECT_EQ(ProbeFile(dir / a.outputs[0]).codec, "png");
    auto reqs = Cloud().Requests("openai");
    ASSERT_EQ(reqs.size(), 1u);
    // The service is not sent 768x1344 itself: a portrait request goes out as 1024x1536.
    EXPECT_EQ(reqs[0]["json"]["size"].Str(), "1024x1536");
    EXPECT_EQ(reqs[0]["json"]["prompt"].Str(), "Un chat Style: pastel");
    Project p = LoadProject();
    EXPECT_EQ(p.media[a.outputs[0]].source.at("seed").Integer(), 77);
    EXPECT_TRUE(p.media[a.outputs[0]].source.at("refs").IsNull());

    // Replicate, with a reference, into another folder of the project.
    Image("references/styles/ref.png");
    // Both sides are already multiples of 16 (84 × 16 and 48 × 16), so rounding leaves them as
    // they are. Their ratio of 1.75 is expected to be sent as "16:9".
    auto rep = GenerateImage(s->Generation(), project,
                             {.prompt = "Un chien",
                              .refs = {"references/styles/ref.png"},
                              .width = 1344,
                              .height = 768,
                              .engine = "replicate",
                              .name = "chien",
                              .folder = "references/styles"});
    ASSERT_TRUE(rep) << rep.error().text;
    Job b = Finished(*rep);
    ASSERT_EQ(b.status, kJobDone) << b.error;
    EXPECT_THAT(b.outputs, ElementsAre("references/styles/chien.png"));
    auto created = Cloud().Requests("replicate");
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created[0]["json"]["input"]["aspect_ratio"].Str(), "16:9");
    EXPECT_EQ(created[0]["json"]["input"]["image"].Size(), 1u);
    EXPECT_EQ(ProbeFile(dir / "references/styles/chien.png").codec, "png");
    const MediaMeta chien = LoadProject().media["references/styles/chien.png"];
    EXPECT_EQ(chien.source.at("engine").Str(), "replicate");
    EXPECT_EQ(chien.source.at("refs"), json::ToValue(std::vector<std::string>{"references/styles/ref.png"}));

    // An engine none of the three: a cloud job that fails and leaves nothing behind.
    auto unknown = GenerateImage(s->Generation(), project, {.prompt = "x", .engine = "dalle", .name = "rien"});
    // The request itself succeeds because the engine's name is compared only inside the job body;
    // the error therefore appears on the finished job and not on this result.
    ASSERT_TRUE(unknown) << unknown.error().text;
    EXPECT_EQ(unknown->lane, "net");
    EXPECT_TRUE(unknown->cloud);
    Job c = Finished(*unknown);
    EXPECT_EQ(c.status, kJobFailed);
    EXPECT_EQ(c.error, "ENGINE_UNKNOWN");
    EXPECT_TRUE(c.outputs.empty());
    // sizeof counts the terminating zero, so one less gives the 14 characters of "images-depart/"
    // and substr leaves the bare file name. The OpenAI picture must be the only entry: the name
    // claimed for "rien" has to be gone after the failure.
    EXPECT_THAT(Entries("images-depart"), ElementsAre(a.outputs[0].substr(sizeof("images-depart/") - 1)));
    EXPECT_FALSE(LoadProject().media.contains("images-depart/rien.png"));
}

// Names are claimed when the request is accepted: two requests for one name get two files even
// though neither job has written anything yet, and the listing never shows a claim as a file.
TEST_F(ImageGeneration, TwoRequestsForOneNameWriteTwoFiles) {
    UseCloud();
    // The delay holds back the fake's answers, so that both requests and the first listing happen
    // before either job has a picture to write.
    Cloud().Control(json::Value::MakeObject({{"openai", json::Value::MakeObject({{"delay", 1.5}})}}));
    Image("images-depart/pose.png");  // the name is already taken by a file
    auto first = GenerateImage(s->Generation(), project, {.prompt = "a", .engine = "openai", .name = "pose"});
    auto second = GenerateImage(s->Generation(), project, {.prompt = "b", .engine = "openai", .name = "pose"});
    ASSERT_TRUE(first && second);
    // "pose.png" is taken by a real file and "pose-2.png" by the first request's claim, which
    // leaves "pose-3.png" for the second.
    EXPECT_EQ(first->title, "Image · pose-2.png");
    EXPECT_EQ(second->title, "Image · pose-3.png");

    // Uses EXPECT and a plain if because the ASSERT macros return without a value, which a lambda
    // returning a vector cannot do.
    auto listed = [&] {
        std::vector<std::string> paths;
        auto page = s->projects->Media(project, {.folder = "images-depart"});
        EXPECT_TRUE(page);
        if (page)
            for (auto& item : page->items) paths.push_back(item.path);
        return paths;
    };
    EXPECT_THAT(listed(), ElementsAre("images-depart/pose.png"));  // the claims are not files yet

    Job a = Finished(*first), b = Finished(*second);
    ASSERT_EQ(a.status, kJobDone) << a.error;
    ASSERT_EQ(b.status, kJobDone) << b.error;
    // The order of the listing is not what is tested here, only that the three files are there.
    EXPECT_THAT(listed(),
                UnorderedElementsAre("images-depart/pose.png", "images-depart/pose-2.png", "images-depart/pose-3.png"));
    // The prompt "b" beside "pose-3.png" shows that the second job's record went with its own
    // claim and not with the first one's.
    EXPECT_EQ(LoadProject().media["images-depart/pose-3.png"].source.at("prompt").Str(), "b");
}

}  // namespace
}  // namespace studio

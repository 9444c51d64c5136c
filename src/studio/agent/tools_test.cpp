// The tool catalogue, the argument rules and what each tool does to a real project.
#include "studio/agent/tool.h"

#include <gtest/gtest.h>

#include "studio/agent/agent_fixture_testing.h"
#include "studio/agent/chat.h"
#include "studio/agent/tool_inputs.h"
#include "studio/core/process.h"
#include "studio/jobs/job_ctx.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using json::Value;

// A text that is not JSON fails the test but still gives a default Value, so the caller runs on.
// ASSERT_TRUE cannot stand here, because it may only be used in a function returning void.
Value parse(std::string_view text) {
    auto v = json::Parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// Num reads a number, or the longest numeric start of a string, and falls back to 0 without
// reporting an error. "-3.25s" gives -3.25, and "7e" gives 7 because the exponent has no digits.
// "1e400" is beyond the range of a double and gives 0, not infinity.
TEST(ToolArguments, Num) {
    struct Case {
        const char* json;
        double want;
    };
    const Case cases[] = {
        {R"({"k": 4})", 4},
        {R"({"k": 4.5})", 4.5},
        {R"({"k": "4.5"})", 4.5},
        {R"({"k": "2e1"})", 20},
        {R"({"k": "-3.25s"})", -3.25},
        {R"({"k": "7e"})", 7},
        {R"({"k": ".5"})", 0.5},
        {R"({"k": true})", 0},
        {R"({"k": null})", 0},
        {R"({"k": "abc"})", 0},
        {R"({})", 0},
        {R"({"k": [1]})", 0},
        {R"({"k": "1e400"})", 0},
    };
    for (auto [text, want] : cases) EXPECT_EQ(Num(parse(text), "k"), want) << text;

    struct WholeCase {
        const char* json;
        int64_t want;
    };
    // WholeNum drops the fraction towards zero, so 4.9 gives 4 and -2.5 gives -2. Huge values stop
    // at 9.2e18 on either side, just inside the int64_t limit of about 9.223e18, since converting
    // a double outside that range is undefined in C++.
    const WholeCase whole[] = {{R"({"k": 4.9})", 4},
                               {R"({"k": "-2.5"})", -2},
                               {R"({"k": 1e300})", 9200000000000000000},
                               {R"({"k": -1e300})", -9200000000000000000},
                               {R"({"k": "x"})", 0}};
    for (auto [text, want] : whole) EXPECT_EQ(WholeNum(parse(text), "k"), want) << text;
}

TEST(ToolArguments, StrsTextFlag) {
    Value in = parse(R"({"a": ["a", " b ", "", 3, "  "], "s": "a", "t": "  x  ", "n": 5, "yes": true, "one": 1})");
    // List items are trimmed, then the empty ones and the non-strings are dropped: of five items,
    // "a" and "b" remain.
    EXPECT_EQ(Strs(in, "a"), (std::vector<std::string>{"a", "b"}));
    // A bare string is not taken as a list of one.
    EXPECT_TRUE(Strs(in, "s").empty());
    EXPECT_TRUE(Strs(in, "missing").empty());
    EXPECT_EQ(Text(in, "t"), "x");
    EXPECT_EQ(Text(in, "n"), "");
    EXPECT_TRUE(Flag(in, "yes"));
    // Only the JSON value true sets a flag. The number 1 and a non-empty string both read as
    // false.
    EXPECT_FALSE(Flag(in, "one"));
    EXPECT_FALSE(Flag(in, "t"));
}

TEST(ToolResults, CutsCountBytes) {
    struct Case {
        size_t size;
        size_t chat, model;  // bytes kept before the mark; npos: whole
    };
    const size_t whole = std::string::npos;
    // The limits are inclusive: 300 bytes stay whole for the chat, while 301 are cut to 300. The
    // mark is added after the kept bytes, so a cut text is longer than its limit. Sizes between
    // 301 and 30000 are cut for the chat alone.
    const Case cases[] = {{300, whole, whole}, {301, 300, whole}, {30000, 300, whole}, {30001, 300, 30000}};
    for (auto c : cases) {
        std::string r(c.size, 'r');
        std::string chat = CutForChat(r), model = CutForModel(r);
        EXPECT_EQ(chat, c.chat == whole ? r : std::string(c.chat, 'r') + "…") << c.size;
        EXPECT_EQ(model, c.model == whole ? r : std::string(c.model, 'r') + "…(truncated, use pagination)") << c.size;
    }
}

// Every argument a tool's input table reads is one the model is told about: a property of the
// tool's schema, or a key its description names. A key renamed on one side only fails here.
TEST(ToolCatalogue, TheInputTablesReadOnlyKeysTheCatalogueNames) {
    auto tools = AgentTools();
    // The key as a word of the text, not inside another ("at" in "start").
    auto names = [](std::string_view text, std::string_view key) {
        // The cast is needed because std::isalnum is undefined for negative values, which a byte
        // of a UTF-8 character may be where char is signed. The underscore counts as part of a
        // word, so "shot" is not found in "shot_id".
        auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        // A rejected hit must not end the search, as the key may stand alone further on. For "ref"
        // in "prefs ref", the hit at 1 fails because "p" precedes it, and the search goes on from
        // 2 to the hit at 6, which passes.
        for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
            size_t end = at + key.size();
            if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]))) return true;
        }
        return false;
    };
    auto expectNamed = [&](std::string_view name, const auto& table) {
        auto t = std::find_if(tools.begin(), tools.end(), [&](const Tool& x) { return x.name == name; });
        // This ASSERT returns from the lambda only, so the tables after a missing tool are still
        // checked.
        ASSERT_NE(t, tools.end()) << name;
        auto expectKey = [&](std::string_view key) {
            // Being named in the description is enough, which covers keys of nested objects that
            // are not properties of the schema's top level.
            EXPECT_TRUE(t->props.Contains(key) || names(t->description, key))
                << name << " reads \"" << key << "\" that the model is not told about";
        };
        // The table is a tuple whose elements may differ in type, so no ordinary loop can walk it.
        // std::apply unpacks it and the fold calls expectKey for each field in turn.
        std::apply([&](const auto&... f) { (expectKey(f.key), ...); }, table);
    };
    expectNamed("update_bible", tools::inputFields<Character>);
    expectNamed("upsert_shot", tools::inputFields<Shot>);
    expectNamed("list_media", tools::inputFields<MediaQuery>);
    expectNamed("generate_image", tools::inputFields<ImageParams>);
    expectNamed("generate_audio", tools::inputFields<AudioParams>);
    expectNamed("set_timeline", tools::inputFields<TimelineClip>);
    expectNamed("set_audio", tools::inputFields<AudioClip>);
}

TEST(ToolCatalogue, NamesSchemasAndCostTests) {
    auto tools = AgentTools();
    std::vector<std::string> names;
    for (auto& t : tools) names.push_back(t.name);
    // The vectors are compared in order, so moving a tool in the catalogue fails here as much as
    // adding or renaming one.
    EXPECT_EQ(names, (std::vector<std::string>{"get_project", "search_knowledge", "list_media", "update_bible",
                                               "upsert_shot", "generate_image", "generate_shot", "generate_audio",
                                               "extract_frames", "set_timeline", "set_audio", "render", "job_status"}));
    // Returns a reference into tools, so n must be one of the names compared above.
    auto find = [&](std::string_view n) -> const Tool& {
        return *std::find_if(tools.begin(), tools.end(), [&](auto& t) { return t.name == n; });
    };
    EXPECT_EQ(find("get_project").props.Dump(), "{}");
    // The schema is compared as exact text, so a changed word in a description fails too. The
    // first piece needs the R"x( delimiter because its text contains a bracket followed by a
    // quote, which would end a plain raw string after "(cloud".
    EXPECT_EQ(
        find("generate_image").props.Dump(),
        R"x({"engine":{"description":"qwen-edit (local) | openai | replicate (cloud)","type":"string"},)x"
        R"("fast":{"description":"4-step draft","type":"boolean"},)"
        R"("name":{"description":"file name without extension","type":"string"},)"
        R"("prompt":{"description":"full description in English: who, where, pose, action already started, framing","type":"string"},)"
        R"("refs":{"description":"project image paths","items":{"type":"string"},"type":"array"}})");
    EXPECT_EQ(find("extract_frames").props["times"].Dump(), R"({"items":{"type":"number"},"type":"array"})");
    EXPECT_EQ(find("generate_audio").required, (std::vector<std::string>{"kind", "prompt"}));
    EXPECT_NE(find("upsert_shot").description.find("for `duration` seconds following `prompt`"), std::string::npos);
    // These tools carry no cost test at all, which differs from having one that answers false.
    // Callers must check that paid is set before calling it, as CostTests does.
    for (auto n : {"get_project", "update_bible", "render", "job_status"}) EXPECT_FALSE(find(n).paid) << n;
}

// Runs tools directly on the fixture's project. This goes round Agent::Execute, so a paid tool is
// not parked for approval here; the tests that need parking or chat entries call Execute
// themselves.
class ToolRunTest : public testing::AgentFixture {
  protected:
    // An empty project means the fixture's own. A mistyped tool name comes back as a failed
    // Result, so a test that expects success stops on it.
    Result<std::string> run(std::string_view tool, std::string_view input, std::string project = "") {
        for (auto& t : agent().Tools())
            if (t.name == tool) return t.run(root_.Generation(), project.empty() ? project_ : project, parse(input));
        return Fail("no such tool");
    }
    // The returned Project is a copy that does not follow later tool calls, so tests must load
    // again after each change they want to see. A failed load fails the test and gives an empty
    // Project.
    Project load() {
        auto p = root_.projects->Load(project_);
        EXPECT_TRUE(p);
        return p ? *p : Project{};
    }
};

// Which calls wait for approval: by the engine given, the default one, or the shot's own.
TEST_F(ToolRunTest, CostTests) {
    // image qwen-edit, music ace-step, voice and sfx elevenlabs
    configure([](Settings& s) { s.defaults = Settings::WithDefaults().defaults; });
    // One shot without an engine, which follows the default video engine, one on a cloud engine
    // and one on a named local engine.
    ASSERT_TRUE(root_.projects->Update(project_, [](Project& p) -> Result<> {
        p.shots = {{.id = "s1", .name = "Local"},
                   {.id = "s2", .name = "Cloud", .engine = "replicate"},
                   {.id = "s3", .name = "Wan", .engine = "wan5b"}};
        return {};
    }));
    struct Case {
        std::string tool;
        const char* input;
        bool paid;
    };
    // The engine is trimmed before it is compared, so " replicate " is paid. A named engine wins
    // over the default of its kind, in both directions. An unknown kind or an absent shot counts
    // as free here, and the error is left to the run itself.
    const Case cases[] = {
        {"generate_image", R"({})", false},
        {"generate_image", R"({"engine": "openai"})", true},
        {"generate_image", R"({"engine": " replicate "})", true},
        {"generate_image", R"({"engine": "qwen-edit"})", false},
        {"generate_audio", R"({"kind": "music"})", false},
        {"generate_audio", R"({"kind": "voice"})", true},
        {"generate_audio", R"({"kind": "sfx"})", true},
        {"generate_audio", R"({"kind": "other"})", false},
        {"generate_audio", R"({"kind": "music", "engine": "elevenlabs"})", true},
        {"generate_audio", R"({"kind": "voice", "engine": "voice-local"})", false},
        {"generate_shot", R"({"shot_id": "s1"})", false},
        {"generate_shot", R"({"shot_id": "s2"})", true},
        {"generate_shot", R"({"shot_id": "s3"})", false},
        {"generate_shot", R"({"shot_id": "absent"})", false},
    };
    // A tool without a cost test counts as free, since the && stops before calling it. Only the
    // tool and the input of the Case are used; the expected answer is compared by the caller.
    auto costs = [&](const Case& c) {
        for (auto& t : agent().Tools())
            if (t.name == c.tool) return t.paid && t.paid(root_.Generation(), project_, parse(c.input));
        ADD_FAILURE() << c.tool;
        return false;
    };
    for (auto& c : cases) EXPECT_EQ(costs(c), c.paid) << c.tool << " " << c.input;
    // A project whose default video engine is Replicate: its shots without an engine cost money.
    configure([](Settings& s) { s.defaults.video = "replicate"; });
    EXPECT_TRUE(costs({"generate_shot", R"({"shot_id": "s1"})", true}));
    // s3 names its engine, so the new default does not reach it.
    EXPECT_FALSE(costs({"generate_shot", R"({"shot_id": "s3"})", false}));

    // Through the assistant, the Replicate shot is parked and no job starts until it is approved.
    auto conv = agent().Session(project_);
    auto parked = agent().Execute(project_, *conv, "generate_shot", parse(R"({"shot_id": "s2"})"));
    // Parking is not an error: the call returns normally, with a text that speaks of approval in
    // place of a result.
    EXPECT_FALSE(parked.error);
    EXPECT_NE(parked.text.find("approval"), std::string::npos) << parked.text;
    EXPECT_TRUE(root_.jobs->List(project_, 10).empty());
}

// Inputs are kept in the chat as results are: cut, at the start of a character. The calls
// themselves get the whole input.
TEST_F(ToolRunTest, StoredInputsAreCut) {
    auto conv = agent().Session(project_);
    // 3 MiB for each of twenty calls, about 60 MiB if the inputs were stored whole. The schema of
    // get_project has no properties, so the padding serves only to fill the stored input.
    const std::string huge(3 << 20, 'x');
    for (int i = 0; i < 20; ++i)
        agent().Execute(project_, *conv, "get_project", Value::MakeObject({{"padding", huge}}));
    std::string prompt;
    // Characters of two bytes let a cut at a fixed byte count fall in the middle of one, which
    // plain ASCII could not show.
    for (int i = 0; i < 15000; ++i) prompt += "é";  // 30 000 bytes, within the bound of prompts
    auto upserted =
        agent().Execute(project_, *conv, "upsert_shot", Value::MakeObject({{"name", "Long"}, {"prompt", prompt}}));
    ASSERT_FALSE(upserted.error) << upserted.text;
    EXPECT_EQ(load().shots.back().prompt, prompt) << "the tool saw the whole input";

    auto entries = agent().State(project_, 0).entries;
    // Twenty get_project calls and one upsert_shot, with one entry each. A tail of 0 does not mean
    // an empty list.
    ASSERT_EQ(entries.size(), 21u);
    for (auto& e : entries) {
        // The bound applies to the kept text; the mark comes on top and takes three more bytes in
        // UTF-8.
        EXPECT_LE(e.input.size(), kChatInputBytes + std::string("…").size());
        EXPECT_TRUE(e.input.ends_with("…")) << e.input.substr(0, 40);
    }
    // The stored input is the JSON text of the arguments with é written as itself, not escaped.
    // Once cut, that text is no longer a complete JSON document, so it can only be shown, not
    // parsed.
    EXPECT_TRUE(entries.back().input.starts_with(R"({"name":"Long","prompt":"ééé)"));
    // The mark must come off first to expose the last kept character. A cut inside é would leave
    // its first byte, C3, without the A9 that completes it.
    std::string kept = entries.back().input.substr(0, entries.back().input.size() - std::string("…").size());
    EXPECT_TRUE(kept.ends_with("é")) << "cut before a character, not inside one";
    auto file = ReadFile(agent().ChatFile(project_));
    ASSERT_TRUE(file);
    // 64 KiB over 21 entries leaves about 3100 bytes for each, far below one uncut input.
    EXPECT_LT(file->size(), size_t{64} << 10) << "not 20 times 3 MB";
    std::vector<ChatEntry> back;
    ASSERT_TRUE(json::DecodeInto(*file, back)) << "the cut leaves no half character";
    EXPECT_EQ(back.back().input, entries.back().input);

    // A short input is kept whole.
    agent().Execute(project_, *conv, "job_status", Value::MakeObject({{"job", "j1"}}));
    EXPECT_EQ(agent().State(project_, 1).entries.back().input, R"({"job":"j1"})");
}

TEST_F(ToolRunTest, UpdateBible) {
    // The array mixes good and bad items on purpose: the number among the refs and the string
    // among the characters are skipped without failing the call.
    ASSERT_TRUE(run("update_bible", R"({"characters": [{"name": " Léa ", "refs": ["references/personnages/lea.png", 1]},
                                                         "not an object", {"name": "Tom", "description": "chef"}],
                                       "sets": [{"name": "Cuisine"}]})"));
    Project p = load();
    ASSERT_EQ(p.characters.size(), 2u);
    EXPECT_EQ(p.characters[0].id, "c1");
    EXPECT_EQ(p.characters[0].name, "Léa");
    EXPECT_EQ(p.characters[0].refs, (std::vector<std::string>{"references/personnages/lea.png"}));
    // Ids follow the position in the input, not the count of kept items. Tom is third in the
    // array, so he becomes c3 although the second item was dropped.
    EXPECT_EQ(p.characters[1].id, "c3");
    EXPECT_EQ(p.characters[1].description, "chef");
    ASSERT_EQ(p.sets.size(), 1u);
    EXPECT_EQ(p.sets[0].id, "s1");
    // Kept so that the next call, which does not pass this field, can be shown to leave it as it
    // was.
    std::string negative = p.negative;

    // Only what is passed changes; a value that is not an array leaves a list alone.
    auto r = run("update_bible", R"({"style": "noir", "characters": "none", "sets": []})");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "ok");
    p = load();
    EXPECT_EQ(p.style, "noir");
    EXPECT_EQ(p.negative, negative);
    EXPECT_EQ(p.characters.size(), 2u);
    // An empty array is still an array, so it replaces the list and clears it, unlike the string
    // passed for the characters.
    EXPECT_TRUE(p.sets.empty());
}

TEST_F(ToolRunTest, UpsertShot) {
    // Four shots first, so that the numbered default name and the insertion in the middle have
    // something to work on.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(run("upsert_shot", R"({"name": "p"})"));
    std::string second = load().shots[1].id;

    auto r = run("upsert_shot", R"({"scene": "Fin"})");
    ASSERT_TRUE(r);
    Project p = load();
    ASSERT_EQ(p.shots.size(), 5u);
    EXPECT_EQ(*r, R"({"id":")" + p.shots[4].id + R"("})");
    // The default name counts the new shot itself: four exist, so this one is "Plan 5". A duration
    // that is not given becomes 3.
    EXPECT_EQ(p.shots[4].name, "Plan 5");
    EXPECT_EQ(p.shots[4].duration, 3);
    EXPECT_TRUE(p.shots[4].id.starts_with("s"));

    // The second shot is at index 1, so the new one lands at index 2. A duration of -2 is not
    // usable and falls back to 3.
    ASSERT_TRUE(run("upsert_shot", R"({"name": "Insert", "after": ")" + second + R"(", "duration": -2})"));
    p = load();
    EXPECT_EQ(p.shots[2].name, "Insert");
    EXPECT_EQ(p.shots[2].duration, 3);
    // An unknown "after" is no error: the shot goes to the end.
    ASSERT_TRUE(run("upsert_shot", R"({"name": "Unknown after", "after": "s-none"})"));
    EXPECT_EQ(load().shots.back().name, "Unknown after");

    // An update: empty texts keep the old values, an empty scene empties it, the seed when passed.
    std::string id = p.shots[2].id;
    ASSERT_TRUE(run("upsert_shot", R"({"id": ")" + id + R"(", "scene": "A", "prompt": "walks", "seed": 7})"));
    // The seed is absent here, so the 7 from the call before must survive. The duration comes as a
    // string and is still read as a number.
    ASSERT_TRUE(run("upsert_shot", R"({"id": ")" + id + R"(", "name": "", "scene": "", "duration": "5"})"));
    p = load();
    EXPECT_EQ(p.shots[2].name, "Insert");
    EXPECT_EQ(p.shots[2].scene, "");
    EXPECT_EQ(p.shots[2].prompt, "walks");
    EXPECT_EQ(p.shots[2].duration, 5);
    EXPECT_EQ(p.shots[2].seed, 7);

    // An unknown id is refused instead of creating a shot under it, so a wrong id cannot add a
    // duplicate.
    auto missing = run("upsert_shot", R"({"id": "s-nope", "name": "x"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "SHOT_NOT_FOUND");
    // Four at the start, then the one with the scene, "Insert" and "Unknown after" make seven; the
    // refused call added none.
    EXPECT_EQ(load().shots.size(), 7u);
}

TEST_F(ToolRunTest, SearchKnowledge) {
    auto dir = *root_.projects->Dir(project_);
    // Nine documents match, more than the six passages a search returns, so a result of 6 shows
    // the cap and not a lack of matches.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(WriteFileAtomic(dir / "connaissances" / ("doc" + std::to_string(i) + ".md"),
                                    "Le zeppelin numero " + std::to_string(i) + " vole.", 0644));
    struct Case {
        const char* input;
        size_t passages;
    };
    // A limit of 0 counts as not given, and 20 or 1e300 is held to six. Only the first element
    // spells out Case, because the type of the list is deduced from it.
    for (auto [input, n] : {Case{R"({"query": "zeppelin"})", 6},
                            {R"({"query": "zeppelin", "limit": 20})", 6},
                            {R"({"query": "zeppelin", "limit": 0})", 6},
                            {R"({"query": "zeppelin", "limit": "2"})", 2},
                            {R"({"query": "zeppelin", "limit": 1e300})", 6},
                            {R"({"query": "absent"})", 0}}) {
        auto r = run("search_knowledge", input);
        ASSERT_TRUE(r) << input;
        Value v = parse(*r);
        ASSERT_TRUE(v.IsArray()) << *r;
        EXPECT_EQ(v.Size(), n) << input;
        // The search without matches gives an empty array, which has no first item to look at.
        if (n) {
            EXPECT_TRUE(v.Items()[0]["path"].Str().starts_with("connaissances/doc")) << *r;
        }
    }
}

// The job tools hand their arguments to the operations: a job of the right kind, or the operation's
// own error.
TEST_F(ToolRunTest, JobTools) {
    auto dir = *root_.projects->Dir(project_);
    // Makes a real PNG of 64 by 64 pixels from ffmpeg's own colour source, so the test needs
    // ffmpeg on the machine. The timeline uses it as a clip, and extract_frames must refuse it as
    // a still image.
    auto ff = RunCapture({.program = "ffmpeg",
                          .args = {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1",
                                   (dir / "images-depart" / "a.png").string()}});
    ASSERT_TRUE(ff && ff->status.Ok()) << (ff ? ff->err : ff.error().text);
    ASSERT_TRUE(run("set_timeline", R"({"clips": [{"path": "images-depart/a.png", "duration": 1}]})"));
    // The two languages are what make the render of all, at the end, give two jobs.
    ASSERT_TRUE(root_.projects->Update(project_, [](Project& p) -> Result<> {
        p.montage.languages = {"fr", "en"};
        return {};
    }));
    // A started job is answered as an object with its id under "job". A failed call gives nullopt,
    // so the caller's ASSERT can print the error.
    auto jobOf = [&](const Result<std::string>& r) -> std::optional<Job> {
        if (!r) return std::nullopt;
        return root_.jobs->Get(parse(*r)["job"].Str());
    };
    struct Case {
        std::string tool, input, type;  // job type, or the error text
        bool fails;
    };
    const Case cases[] = {
        {"render", R"({"kind": "Final"})", "preview", false},
        {"render", R"({"kind": "final", "lang": "en"})", "render", false},
        {"generate_audio", R"({"kind": "music", "prompt": "jazz", "engine": "elevenlabs", "seconds": "12"})", "music",
         false},
        {"generate_audio", R"({"kind": "chant", "prompt": "x"})", "KIND_INVALID", true},
        {"generate_image", R"({"prompt": "  "})", "PROMPT_REQUIRED", true},
        {"generate_image", R"({"prompt": "\u00a0\u3000"})", "PROMPT_REQUIRED", true},
        {"search_knowledge", R"({"query": ")" + std::string(32769, 'q') + R"("})",
         "LIMIT_EXCEEDED:query (at most 32768)", true},
        {"generate_audio", R"({"kind": "sfx", "prompt": ")" + std::string(1 << 20, 'x') + R"("})",
         "LIMIT_EXCEEDED:prompt (at most 32768)", true},
        {"generate_image", R"({"prompt": "une tasse", "engine": "qwen-edit"})", "COMPONENT_MISSING:comfyui-gguf", true},
        {"generate_shot", R"({"shot_id": "s-none"})", "SHOT_NOT_FOUND", true},
        {"extract_frames", R"({"path": "images-depart/a.png", "times": [1, "2"]})", "NOT_A_VIDEO", true},
    };
    for (auto& c : cases) {
        auto r = run(c.tool, c.input);
        if (c.fails) {
            // The message may read *r because it is built only when the assertion fails, which
            // here means that r holds a value.
            ASSERT_FALSE(r) << c.tool << " " << c.input << ": " << *r;
            EXPECT_EQ(r.error().text, c.type) << c.tool << " " << c.input;
            continue;
        }
        auto job = jobOf(r);
        ASSERT_TRUE(job) << c.tool << " " << c.input << ": " << (r ? *r : r.error().text);
        EXPECT_EQ(job->type, c.type) << c.input;
        EXPECT_EQ(job->project, project_);
    }
    // With "all", the answer is a list of ids under "jobs" in place of the single "job".
    auto all = run("render", R"({"kind": "preview", "all": true})");
    ASSERT_TRUE(all) << all.error().text;
    Value ids = parse(*all)["jobs"];
    ASSERT_EQ(ids.Size(), 2u) << *all;
    for (auto& id : ids.Items()) EXPECT_TRUE(root_.jobs->Get(id.Str())) << id.Str();
}

TEST_F(ToolRunTest, TimelineAndAudio) {
    auto r =
        run("set_timeline", R"({"clips": [{"shot_id": " s1 ", "duration": 4, "alt": {"en": " screen-en.mp4", "fr": 3}},
                                             5, {"path": "plans/a.mp4", "trim": "0.5", "lang": "fr"}]})");
    ASSERT_TRUE(r);
    // The count is of the clips kept: the bare 5 between the two objects is skipped.
    EXPECT_EQ(*r, "ok, 2 clips");
    Project p = load();
    ASSERT_EQ(p.montage.clips.size(), 2u);
    EXPECT_EQ(p.montage.clips[0].shotId, "s1");
    // The shot id is trimmed, but the paths in alt are kept as given, leading space included. The
    // entry for "fr" is dropped because its value is not a string.
    EXPECT_EQ(p.montage.clips[0].alt, (std::map<std::string, std::string>{{"en", " screen-en.mp4"}}));
    EXPECT_EQ(p.montage.clips[1].trim, 0.5);
    EXPECT_TRUE(p.montage.clips[1].id.starts_with("c"));

    r = run("set_audio", R"({"clips": [{"kind": "music", "volume": 0}, {"kind": "voice", "subtitle": " Bonjour ! "},
                                        {"volume": 0.5, "fade_in": 1, "fade_out": "2", "subtitle": 4}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "ok, 3 audio clips");
    p = load();
    ASSERT_EQ(p.montage.audio.size(), 3u);
    // A volume of 0 reads the same as a missing one, and both become 1.
    EXPECT_EQ(p.montage.audio[0].volume, 1);
    EXPECT_EQ(p.montage.audio[1].volume, 1);
    EXPECT_EQ(p.montage.audio[2].volume, 0.5);
    EXPECT_EQ(p.montage.audio[2].fadeOut, 2);
    EXPECT_EQ(p.montage.audio[1].subtitle, "Bonjour !");
    EXPECT_EQ(p.montage.audio[2].subtitle, "");
    EXPECT_TRUE(p.montage.audio[0].id.starts_with("a"));

    // Unlike update_bible, which leaves a list alone when the value is not an array, this tool
    // replaces the timeline with an empty one.
    ASSERT_TRUE(run("set_timeline", R"({"clips": "none"})"));
    EXPECT_TRUE(load().montage.clips.empty());
}

TEST_F(ToolRunTest, ProjectListingsAndJobs) {
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE(
            WriteFileAtomic(*root_.projects->Dir(project_) / "plans" / ("p" + std::to_string(i) + ".mp4"), "x", 0644));
    auto r = run("list_media", R"({"folder": "plans", "offset": "2"})");
    ASSERT_TRUE(r);
    Value page = parse(*r);
    // From offset 2, 43 of the 45 files remain, and the page stops at 40. The total still counts
    // the files before paging.
    EXPECT_EQ(page["items"].Size(), 40u);
    EXPECT_EQ(page["total"].Integer(), 45);
    EXPECT_EQ(page["offset"].Integer(), 2);
    // Position 1 is just after the opening brace, so Path has to be the first key, with its
    // capital letter.
    EXPECT_EQ(page["items"].Items()[0].Dump().find("\"Path\":\"plans/"), 1u);

    auto other = root_.projects->Create({.name = "Autre"});
    ASSERT_TRUE(other);
    auto body = [](JobCtx&) -> Result<> { return {}; };
    Job mine = root_.jobs->Submit({.lane = "cpu", .type = "frames", .project = project_, .title = "A", .run = body});
    Job theirs = root_.jobs->Submit({.lane = "cpu", .type = "frames", .project = other->id, .title = "B", .run = body});
    // Both jobs must be finished before the status is read, as the exact text below expects "done"
    // and a progress of 1.
    root_.jobs->Wait(mine.id, 5s);
    root_.jobs->Wait(theirs.id, 5s);
    // Jobs of another project are left out in the same way as unknown ids, with no error to tell
    // the two apart.
    r = run("job_status", R"({"ids": [")" + theirs.id + R"(", "j-none"]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "[]");
    r = run("job_status", R"({"ids": [")" + theirs.id + R"(", ")" + mine.id + R"("]})");
    ASSERT_TRUE(r);
    Value jobs = parse(*r);
    ASSERT_EQ(jobs.Size(), 1u);
    EXPECT_EQ(
        jobs.Items()[0].Dump(),
        R"({"ID":")" + mine.id + R"(","Title":"A","Status":"done","Error":"","Detail":"","Progress":1,"Outputs":[]})");

    // get_project: the bible, the folder counts, and the espace's shared references.
    auto espace = root_.projects->Create({.name = "Marque", .kind = "espace"});
    ASSERT_TRUE(espace);
    // The character goes into the parent before the child is made, and the child then reports it
    // without having one of its own.
    ASSERT_TRUE(root_.projects->Update(espace->id, [](Project& p) -> Result<> {
        p.characters = {{.id = "c1", .name = "Mascotte", .refs = {"references/personnages/m.png"}}};
        return {};
    }));
    auto child = root_.projects->Create({.name = "Campagne", .parent = espace->id});
    ASSERT_TRUE(child);
    r = run("get_project", "{}", child->id);
    ASSERT_TRUE(r);
    Value v = parse(*r);
    EXPECT_EQ(v["name"].Str(), "Campagne");
    EXPECT_EQ(v["folders"].Size(), 14u);
    // The shared reference gets an "espace/" prefix, which sets it apart from the child's own
    // files.
    EXPECT_EQ(v["espace"]["characters"].Items()[0]["refs"].Dump(), R"(["espace/references/personnages/m.png"])");
    EXPECT_EQ(v["defaults"]["image"].Str(), "qwen-edit");
    r = run("get_project", "{}");
    ASSERT_TRUE(r);
    v = parse(*r);
    // A project without a parent has a null here, not an empty object.
    EXPECT_TRUE(v["espace"].IsNull());
    EXPECT_EQ(v["folders"]["plans"].Integer(), 45);
    auto gone = run("get_project", "{}", "no-such-project");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "PROJECT_NOT_FOUND");
}

}  // namespace
}  // namespace studio

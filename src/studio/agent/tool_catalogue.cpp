// The thirteen tools as the model sees them. Names, descriptions and parameter texts are prompts:
// a changed word changes what the model does.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "studio/agent/tool.h"
#include "studio/agent/tool_runs.h"
#include "studio/config/settings.h"
#include "studio/agent/tool_inputs.h"
#include "studio/generate/audio_generation.h"
#include "studio/generate/image_generation.h"
#include "studio/generate/shot_generation.h"
#include "studio/core/strings.h"

namespace studio {
namespace {

using json::Value;

// Builds the list of tools a model may call, and reads the arguments it sends back. Each entry
// joins prompt text, a property schema and a run function from tools::, and the three generation
// entries also carry a paid test and a price function. The small schema helpers build the property
// objects, and AgentTools puts the entries together. The Read functions turn loose JSON into typed
// values: the field tables use them for whole records, and Num, Text and the like use them for
// single keys. QuoteFor and CostNote turn an entry's price into a sentence about money.
struct Prop {
    std::string_view name;
    Value schema;
};

// Gives the schema of one scalar argument. The description is prompt text, so ranges and defaults
// written there guide the model but enforce nothing; the run functions apply their own limits.
Value simple(std::string_view type, std::string_view description) {
    return Value::MakeObject({{"description", description}, {"type", type}});
}
// This form carries no description of the list, so the tool's own description has to explain the
// elements, as update_bible does for characters and sets.
Value arrayOf(std::string_view itemType) {
    return Value::MakeObject({{"items", Value::MakeObject({{"type", itemType}})}, {"type", "array"}});
}
// Used where the elements need a word of their own: the refs of generate_image are plain strings,
// and the text says they are project image paths.
Value arrayOf(std::string_view itemType, std::string_view description) {
    return Value::MakeObject(
        {{"description", description}, {"items", Value::MakeObject({{"type", itemType}})}, {"type", "array"}});
}

// Property objects are written with their keys sorted, as every object the studio builds.
Value props(std::vector<Prop> list) {
    // Sorting here lets the entries below list their arguments in reading order: {"query",
    // "limit"} goes out as limit, then query. The list is taken by value, so it can be reordered
    // and its schemas moved out.
    std::sort(list.begin(), list.end(), [](const Prop& a, const Prop& b) { return a.name < b.name; });
    Value out = Value::MakeObject();
    for (auto& p : list) out.Set(p.name, std::move(p.schema));
    return out;
}

// What the writing tools are given back so that they write nothing over a newer project.
Prop versionProp() {
    // No tool lists version as required. When it is left out, versionCheck builds an empty
    // ifMatch, and the edit is not tied to a version.
    return {"version",
            simple("string", "the version get_project returned: if the project changed since, nothing is written")};
}

// A tool that replaces one clip list of the montage as a whole.
Tool clipListTool(std::string name, std::string description, decltype(Tool::run) run) {
    // Designated initialisers must follow the order in which Tool declares its members, so a new
    // one has to go in at its declared place, here and in AgentTools. Both montage tools share
    // this shape: clips is required, version is optional, and the description has to spell out the
    // fields of a clip because the schema just says "object".
    return {.name = std::move(name),
            .description = std::move(description),
            .props = props({{"clips", arrayOf("object")}, versionProp()}),
            .required = {"clips"},
            .run = std::move(run)};
}

// Finds the engine a generate_audio call would use, so that the paid test sees defaults too. A
// named engine wins; otherwise kind picks the default from the settings. With kind "voice" and no
// engine, the answer is defaults.voice, and the call counts as paid if that is "elevenlabs". The
// kind must match exactly, and an unknown one gives an empty name, which the test takes as not
// paid.
std::string audioEngine(const Value& in, const Settings& s) {
    std::string engine = Text(in, "engine");
    if (!engine.empty()) return engine;
    std::string kind = Text(in, "kind");
    if (kind == "music") return s.defaults.music;
    if (kind == "voice") return s.defaults.voice;
    if (kind == "sfx") return s.defaults.sfx;
    return "";
}

}  // namespace

// Builds a fresh list on each call. The lambdas capture nothing and read the settings through
// ToolDeps when they are called, so a default engine changed later is seen without rebuilding the
// list. Entries that set no price get no quote from QuoteFor.
std::vector<Tool> AgentTools() {
    std::vector<Tool> t;
    // Takes no arguments, so its schema is an empty object. Its reply supplies what other tools
    // ask for: shot ids, the version, and the clip lists that set_timeline and set_audio replace
    // whole.
    t.push_back({.name = "get_project",
                 .description =
                     "Read the current project: bible (style, negative prompt, characters, sets), shots with "
                     "their status, timeline and audio clips, and how many files each folder holds. Call it "
                     "first and after changes instead of relying on memory.",
                 .props = props({}),
                 .run = tools::GetProject});
    t.push_back({.name = "search_knowledge",
                 .description = "Search the knowledge base (documents, guides, specifications, FAQs, screen captures "
                                "dropped in connaissances/ of the project and of its espace). Use it before writing a "
                                "script, a tutorial step or a training module so every claim about the product or the "
                                "trade is accurate. Returns the best passages with their file.",
                 .props = props({{"query", simple("string", "what you need to know, in the document's language")},
                                 {"limit", simple("integer", "1 to 12, default 6")}}),
                 .required = {"query"},
                 .run = tools::SearchKnowledge});
    // The page size is not offered as an argument, since ListMedia fixes it at 40. To read on, the
    // model passes an offset of 40, then 80, until it reaches the total in the reply.
    t.push_back({.name = "list_media",
                 .description = "List project files (paginated, newest first). Folders: references/personnages, "
                                "references/decors, references/styles, references/videos, images-depart, plans, "
                                "audio/voix, audio/musique, audio/bruitages, montage, exports, controle.",
                 .props = props({{"folder", simple("string", "folder prefix")},
                                 {"kind", simple("string", "image | video | audio")},
                                 {"query", simple("string", "text to search in names and notes")},
                                 {"offset", simple("integer", "pagination offset")}}),
                 .run = tools::ListMedia});
    // Nothing is required because a missing field means "leave as it is". An empty text is
    // different: UpdateBible tests whether the key is present, so style "" clears the style, and
    // an empty characters array empties that list.
    t.push_back({.name = "update_bible",
                 .description = "Update the project bible used by every generation. Only the fields you pass change. "
                                "characters/sets replace the whole list: [{name, description, refs:[project image "
                                "paths]}].",
                 .props = props({{"style", simple("string", "art direction appended to every prompt")},
                                 {"negative", simple("string", "negative prompt")},
                                 {"characters", arrayOf("object")},
                                 {"sets", arrayOf("object")},
                                 versionProp()}),
                 .run = tools::UpdateBible});
    // Nothing is required, as the id decides what the call does: without one a shot is created and
    // gaps are filled with defaults, with one the shot is edited. This entry has no version
    // argument, and UpsertShot does not check one.
    t.push_back({.name = "upsert_shot",
                 .description = "Create a shot, or update it when id is given (only passed fields change). A shot "
                                "animates its start_image for `duration` seconds following `prompt` (describe motion "
                                "and actions; keep the camera, room and objects consistent). engine: wan5b (local "
                                "MLX, best), wan-a14b (local ComfyUI), replicate (cloud).",
                 .props = props({{"id", simple("string", "shot id to update")},
                                 {"scene", simple("string", "scene or chapter")},
                                 {"name", simple("string", "short name")},
                                 {"duration", simple("number", "seconds, 2 to 6")},
                                 {"prompt", simple("string", "motion prompt in English")},
                                 {"start_image", simple("string", "project path of the start image")},
                                 {"engine", simple("string", "wan5b | wan-a14b | replicate")},
                                 {"seed", simple("integer", "0 = random")},
                                 {"after", simple("string", "insert after this shot id (new shots)")}}),
                 .run = tools::UpsertShot});
    // The paid test and the price function both work from the call's arguments before anything is
    // run, so a cost can be shown ahead of the job.
    t.push_back({.name = "generate_image",
                 .description = "Generate a start image (keyframe) from a prompt and up to 3 reference images "
                                "(characters, set, style) so faces, clothes and the room stay identical across shots. "
                                "Returns a job id; the image lands in images-depart.",
                 .props = props({{"prompt", simple("string",
                                                   "full description in English: who, where, pose, action "
                                                   "already started, framing")},
                                 {"refs", arrayOf("string", "project image paths")},
                                 {"name", simple("string", "file name without extension")},
                                 {"engine", simple("string", "qwen-edit (local) | openai | replicate (cloud)")},
                                 {"fast", simple("boolean", "4-step draft")}}),
                 .required = {"prompt"},
                 .paid =
                     [](const ToolDeps& st, std::string_view, const Value& in) {
                         // An empty engine stands for the default image engine, so it is resolved
                         // before the comparison. Without this step, a call that names no engine
                         // would count as free even when the default is "openai" or "replicate".
                         std::string engine = Text(in, "engine");
                         if (engine.empty()) engine = st.cfg->Get().defaults.image;
                         return engine == "openai" || engine == "replicate";
                     },
                 .price = [](const ToolDeps& st, std::string_view project,
                             const Value& in) { return ImageCall(st.cfg->Get(), project, Text(in, "engine")); },
                 .run = tools::GenerateImage});
    // The only argument is the shot id, so both the paid test and the price look the shot up in
    // the project instead of reading an engine from the call.
    t.push_back({.name = "generate_shot",
                 .description = "Render a shot (video) from its start image and prompt. Returns a job id. A contact "
                                "sheet is produced in controle/ to check physics frame by frame.",
                 .props = props({{"shot_id", simple("string", "shot id")}}),
                 .required = {"shot_id"},
                 // The engine is the shot's own (or the default): Replicate costs money like the others.
                 .paid = [](const ToolDeps& st, std::string_view project,
                            const Value& in) { return ShotEngine(st, project, Text(in, "shot_id")) == "replicate"; },
                 .price = [](const ToolDeps& st, std::string_view project,
                             const Value& in) { return ShotCall(st, project, Text(in, "shot_id")); },
                 .run = tools::GenerateShot});
    // The price is worked out from the same FromInput<AudioParams> record that the run function
    // decodes, so the quote and the job start from identical arguments. A field added to that
    // table reaches both.
    t.push_back(
        {.name = "generate_audio",
         .description = "Generate music (ace-step local or elevenlabs), a voice-over (elevenlabs or "
                        "voice-local) or a sound effect (elevenlabs). Returns a job id.",
         .props = props({{"kind", simple("string", "music | voice | sfx")},
                         {"prompt", simple("string", "music/sfx description, or the exact voice-over text")},
                         {"seconds", simple("number", "length")},
                         {"lyrics", simple("string", "song lyrics, empty for instrumental")},
                         {"engine", simple("string", "ace-step | elevenlabs | voice-local")},
                         {"name", simple("string", "file name")}}),
         .required = {"kind", "prompt"},
         .paid = [](const ToolDeps& st, std::string_view,
                    const Value& in) { return audioEngine(in, st.cfg->Get()) == "elevenlabs"; },
         .price = [](const ToolDeps& st, std::string_view project,
                     const Value& in) { return AudioCall(st.cfg->Get(), project, tools::FromInput<AudioParams>(in)); },
         .run = tools::GenerateAudio});
    // A negative time is counted back from the end, so on a 4 second video -0.05 means 3.95. Both
    // path and times are required; the folder has a default.
    t.push_back({.name = "extract_frames",
                 .description = "Save frames of a video as images (from a reference video, or a take). Negative time "
                                "counts from the end: -0.05 is the last frame, used as the start image of the next "
                                "shot for continuity.",
                 .props = props({{"path", simple("string", "project video path")},
                                 {"times", arrayOf("number")},
                                 {"folder", simple("string", "destination folder, default images-depart")}}),
                 .required = {"path", "times"},
                 .run = tools::ExtractFrames});
    // The clips given replace the whole timeline. To change one clip the model has to send the
    // others again, which is why the version check matters here: it stops an old copy of the list
    // from overwriting newer edits.
    t.push_back(clipListTool("set_timeline",
                             "Replace the video timeline. Each clip: {shot_id} (uses its selected take) or {path} "
                             "(any project video/image), with duration in seconds, optional trim (seconds skipped "
                             "at the start), optional lang (clip only in that language) and alt ({language: path} "
                             "replacement at the same slot, e.g. an app screen recorded in English).",
                             tools::SetTimeline));
    t.push_back(clipListTool("set_audio",
                             "Replace the audio clips of the montage. Each: {kind: voice|music|sfx, path, at (start "
                             "on the timeline, s), trim, length (0 = to the end), volume (1 = unchanged), fade_in, "
                             "fade_out, lang, subtitle}. lang = the clip plays only in that language (voice-overs, "
                             "subtitles); empty = every language. subtitle = the text a voice shows instead of its "
                             "script (keep the ones get_project lists). Music is lowered under the voice "
                             "automatically.",
                             tools::SetAudio));
    // Just kind is required. When all is true the run function renders every language and does not
    // read lang.
    t.push_back({.name = "render",
                 .description = "Render the montage: preview (fast, half resolution) or final (full quality, in "
                                "exports/). Multilingual projects: lang picks one language, or all=true renders every "
                                "language (video segments are shared, only the audio and language-specific clips "
                                "change). Returns job ids.",
                 .props = props({{"kind", simple("string", "preview | final")},
                                 {"lang", simple("string", "fr, en, es, pt, ar… (default: first language)")},
                                 {"all", simple("boolean", "every language of the project")}}),
                 .required = {"kind"},
                 .run = tools::Render});
    t.push_back({.name = "job_status",
                 .description = "Status of jobs (queued, running, done, failed) with progress and output files. "
                                "Without ids: the 10 latest jobs of the project.",
                 .props = props({{"ids", arrayOf("string")}}),
                 .run = tools::JobStatus});
    return t;
}

// Reads a number loosely: a JSON number as it is, a text by its leading number, and anything else
// as 0. So "3.5 s" gives 3.5 and "about 3" gives 0. A caller cannot tell a missing value from a
// real 0 here, so code that needs the difference asks input.Contains, as UpsertShot does for the
// seed.
void ReadNum(const json::Value& v, double& out) {
    out = 0;
    if (v.IsNumber()) {
        out = v.Number();
        return;
    }
    if (!v.IsString()) return;
    // The longest decimal or exponent number at the start of the text.
    std::string_view s = TrimSpace(v.Str());
    size_t i = 0;
    // Moves the shared position i past a run of digits and tells whether there was at least one.
    // The scan below relies on both effects, so the calls must stay in this order.
    auto digits = [&] {
        size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool whole = digits();
    bool frac = false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        frac = digits();
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while ".", "-"
    // and an empty text stop here and leave 0.
    if (!whole && !frac) return;
    // Marks the end of the part known to be a number. The exponent is tried beyond it, and the
    // mark moves only if digits follow: "2e3" is read whole as 2000, while "2em" stays at 2.
    size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits()) end = i;
    }
    std::string_view num = s.substr(0, end);
    // std::from_chars accepts a leading minus but not a leading plus, so without this "+5" would
    // fail to parse and give 0.
    if (num.starts_with('+')) num.remove_prefix(1);
    double d = 0;
    // A number too large for a double, such as "1e999", makes from_chars report an error, and out
    // keeps the 0 set at the top. The parse does not depend on the locale, so the decimal mark is
    // a point everywhere.
    if (std::from_chars(num.data(), num.data() + num.size(), d).ec == std::errc()) out = d;
}

// Uses the same loose rules, then drops the fraction towards zero: "2.9" gives 2 and -2.9 gives
// -2.
void ReadWholeNum(const json::Value& v, int64_t& out) {
    double d = 0;
    ReadNum(v, d);
    d = std::trunc(d);
    constexpr double kLimit = 9.2e18;  // inside int64_t, so the conversion is defined
    // NaN is handled first because clamping leaves it NaN, and converting that to an integer is
    // undefined. Values beyond the limit stop at it, so 1e30 becomes 9200000000000000000.
    out = std::isnan(d) ? 0 : static_cast<int64_t>(std::clamp(d, -kLimit, kLimit));
}

// Clears out first, so nothing from an earlier read remains. Elements that are not texts, or are
// blank after trimming, are dropped without an error: ["a", 3, " "] gives just "a". Positions in
// the result can therefore differ from those in the input.
void ReadStrs(const json::Value& v, std::vector<std::string>& out) {
    out.clear();
    for (auto& item : v.Items()) {
        if (!item.IsString()) continue;
        auto t = TrimSpace(item.Str());
        if (!t.empty()) out.emplace_back(t);
    }
}

// Anything but a text reads as empty, so a number sent as a shot id becomes "". Callers treat
// empty as "not given".
void ReadText(const json::Value& v, std::string& out) {
    out = v.IsString() ? std::string(TrimSpace(v.Str())) : std::string();
}

// Strict on purpose of type: true sets the flag, while the text "true" or the number 1 gives
// false.
void ReadFlag(const json::Value& v, bool& out) { out = v.IsBool() && v.Boolean(); }

// Values that are not texts are skipped. Keys and values are kept exactly as sent, without the
// trimming ReadText does.
void ReadTextMap(const json::Value& v, std::map<std::string, std::string>& out) {
    out.clear();
    for (auto& [k, item] : v.Members())
        if (item.IsString()) out[k] = item.Str();
}

namespace {
// The type T comes from the reader passed in, so each accessor below is one line and shares its
// rules with the field tables. T out{} gives the reader a zero or empty value to start from.
template <class T>
T readKey(const json::Value& input, std::string_view key, void (*read)(const json::Value&, T&)) {
    T out{};
    read(input[key], out);
    return out;
}
}  // namespace

double Num(const json::Value& input, std::string_view key) { return readKey(input, key, ReadNum); }
int64_t WholeNum(const json::Value& input, std::string_view key) { return readKey(input, key, ReadWholeNum); }
std::vector<std::string> Strs(const json::Value& input, std::string_view key) { return readKey(input, key, ReadStrs); }
std::string Text(const json::Value& input, std::string_view key) { return readKey(input, key, ReadText); }
bool Flag(const json::Value& input, std::string_view key) { return readKey(input, key, ReadFlag); }

// Gives no quote when the tool has no price function, when there is no ledger, or when the price
// function finds nothing to charge for. The ledger is checked before pricing, so no price is
// worked out that could not be quoted.
std::optional<Ledger::Quote> QuoteFor(const ToolDeps& deps, const Tool& tool, std::string_view project,
                                      const json::Value& input) {
    if (!tool.price || !deps.ledger) return std::nullopt;
    auto call = tool.price(deps, project, input);
    if (!call) return std::nullopt;
    return deps.ledger->QuoteOf(*call);
}

// Starts with a space so that it can follow another sentence, and is empty without a quote. With
// an estimate of 0.5 USD and 2 USD remaining it reads " Estimated cost: 0.50 USD; left under the
// spending caps after it: 2.00 USD."
std::string CostNote(const std::optional<Ledger::Quote>& q) {
    if (!q) return {};
    std::string note = fmt::format(" Estimated cost: {:.2f} {}", q->estimate, q->currency);
    // A negative remaining is the amount over the cap, so its sign is turned for the text: -1.25
    // reads "pass a spending cap by 1.25". Exactly 0 still counts as within the cap. Without a
    // cap, just the estimate is shown.
    if (q->capped && q->remaining >= 0)
        note += fmt::format("; left under the spending caps after it: {:.2f} {}", q->remaining, q->currency);
    else if (q->capped)
        note += fmt::format("; this would pass a spending cap by {:.2f} {}", -q->remaining, q->currency);
    return note + ".";
}

}  // namespace studio

// The three graphs against golden files written by hand from the node tables.
#include "studio/generate/workflow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "studio/core/fs.h"

namespace studio {
namespace {

using json::Type;
using json::Value;

// Equal as graphs: object keys in any order, and every number of the same kind (an integer where
// the table says integer, a decimal where it says decimal) and value.
void expectSame(const Value& got, const Value& want, const std::string& where) {
    // Names the kind of a number, so that a mismatch reads as "integer" against "decimal" in the
    // failure message.
    auto kind = [](const Value& v) -> std::string {
        return v.IsNumber() ? (v.IsInt() ? "integer" : "decimal") : "other";
    };
    // Numbers are settled before the general comparison of kinds. A fatal check returns from this
    // level of the recursion alone, so sibling values are still compared. `where` grows with the
    // descent, as in "graph.k1.inputs.steps".
    ASSERT_EQ(got.Kind() == Type::Double || got.Kind() == Type::Int, want.IsNumber()) << where;
    if (want.IsNumber()) {
        EXPECT_EQ(kind(got), kind(want)) << where;
        // Integers are compared as integers because doubles near the largest seed used here,
        // 9000000000000000000, lie 1024 apart: a seed wrong by one could pass as equal.
        if (want.IsInt()) EXPECT_EQ(got.Integer(), want.Integer()) << where;
        else EXPECT_EQ(got.Number(), want.Number()) << where;
        return;
    }
    ASSERT_EQ(got.Kind(), want.Kind()) << where;
    if (want.IsObject()) {
        // Comparing sorted key lists reports a missing key and an extra one alike, whatever their
        // order.
        std::vector<std::string> gotKeys, wantKeys;
        for (auto& [k, _] : got.Members()) gotKeys.push_back(k);
        for (auto& [k, _] : want.Members()) wantKeys.push_back(k);
        std::sort(gotKeys.begin(), gotKeys.end());
        std::sort(wantKeys.begin(), wantKeys.end());
        EXPECT_EQ(gotKeys, wantKeys) << where;
        // A key absent from `got` is skipped, having been reported just above, and the keys
        // present on both sides are still compared.
        for (auto& [k, v] : want.Members())
            if (auto* g = got.Find(k)) expectSame(*g, v, where + "." + k);
    } else if (want.IsArray()) {
        // Has to be fatal: the loop below indexes `got` up to the size of `want`.
        ASSERT_EQ(got.Size(), want.Size()) << where;
        for (size_t i = 0; i < want.Size(); ++i) expectSame(got[i], want[i], where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(got, want) << where;
    }
}

// Reads one expected graph. The checks are non-fatal because googletest's ASSERT macros need a
// function returning void; after a failure the caller gets an empty value and its comparison fails
// too.
Value golden(const std::string& name) {
    auto text = ReadFile(std::string(ORVALIS_SOURCE_DIR) + "/src/studio/generate/testdata/" + name);
    EXPECT_TRUE(text) << name;
    auto v = json::ParseExact(text ? *text : "");
    EXPECT_TRUE(v) << name << ": " << v.error().text;
    return v ? *v : Value();
}

// Writes the two keys out by hand and does not use the field table in the header. The builders are
// thus checked apart from the encoding, which the wire check covers.
Value asValue(const Workflow& g) {
    Value out = Value::MakeObject();
    for (auto& [id, node] : g)
        out.Set(id, Value::MakeObject({{"class_type", node.classType}, {"inputs", node.inputs}}));
    return out;
}

// Pairs a golden file with the graph that must equal it.
struct GoldenCase {
    const char* file;
    Workflow graph;
};

TEST(Workflow, GraphsMatchTheirGoldenFiles) {
    // The cases take both sides of the builders' choices: fast and normal, no pictures, two, and
    // five of which three are kept, and lyrics and tempo given or left to their defaults. The
    // largest seed still fits a signed 64-bit integer.
    const GoldenCase cases[] = {
        {"qwen_fast_two_refs.json",
         QwenEditWorkflow("Une femme lit sous un arbre, lumière d'automne",
                          {"studio-0f1e2d3c4b5a69788796a5b4.png", "studio-aabbccddeeff001122334455.JPG"}, 1024, 768,
                          123456789012, true, "studio/p-42")},
        {"qwen_normal_no_refs.json",
         QwenEditWorkflow("A red bicycle against a white wall", {}, 512, 512, 7, false, "studio/p-1")},
        {"qwen_normal_five_refs.json",
         QwenEditWorkflow("Three friends on a bench", {"a.png", "b.png", "c.png", "d.png", "e.png"}, 1328, 1328,
                          9000000000000000000, false, "studio/p-3")},
        {"wan_a14b.json",
         WanA14BWorkflow("studio-5c1a2b3d4e5f60718293a4b5.png", "The camera slowly pushes in on the lighthouse",
                         "blurry, distorted", 480, 832, 81, 42, "studio/p-42")},
        {"ace_step.json", AceStepWorkflow("piano, calme, cinématique", "[verse]\nLa mer est grise ce matin", 96, 31337,
                                          "studio/p-7", 30.5)},
        {"ace_step_defaults.json", AceStepWorkflow("lo-fi, guitare", "", 0, 5, "studio/p-7", 12.0)},
    };
    for (const auto& c : cases) {
        // Adds the file's name to failures raised inside the helpers, which do not know which case
        // they serve.
        SCOPED_TRACE(c.file);
        Value want = golden(c.file);
        expectSame(asValue(c.graph), want, "graph");

        // The wire form: what POST /prompt carries reads back as the same graph (numbers by value).
        auto wire = json::Parse(json::Encode(c.graph));
        ASSERT_TRUE(wire);
        for (auto& [id, node] : want.Members()) {
            // Find gives a pointer, so the check for null must come before the node is read.
            const Value* sent = wire->Find(id);
            ASSERT_NE(sent, nullptr) << id;
            EXPECT_EQ((*sent)["class_type"], node["class_type"]) << id;
            for (auto& [name, v] : node["inputs"].Members()) EXPECT_EQ((*sent)["inputs"][name], v) << id << "." << name;
            // The loop above visits the expected inputs alone; comparing the sizes catches an
            // extra one. The check after the loop does the same for nodes.
            EXPECT_EQ((*sent)["inputs"].Size(), node["inputs"].Size()) << id;
        }
        EXPECT_EQ(wire->Size(), want.Size());
    }
}

// Checks the wiring without golden files: ids are plain strings, so a link to a node that was
// renamed or left out would otherwise show up when the graph is run.
TEST(Workflow, EveryLinkPointsAtANodeOfTheGraph) {
    // The two editing graphs cover the optional nodes: one has the LoRA and three pictures, the
    // other has neither.
    const Workflow graphs[] = {
        QwenEditWorkflow("p", {"a.png", "b.png", "c.png"}, 64, 64, 1, true, "studio/x"),
        QwenEditWorkflow("p", {}, 64, 64, 1, false, "studio/x"),
        WanA14BWorkflow("s.png", "p", "n", 480, 832, 49, 1, "studio/x"),
        AceStepWorkflow("t", "l", 120, 1, "studio/x", 10),
    };
    for (const auto& g : graphs) {
        int savers = 0;
        for (auto& [id, node] : g) {
            // Matches SaveImage, SaveVideo and SaveAudioMP3 by their common beginning.
            if (node.classType.starts_with("Save")) {
                ++savers;
                EXPECT_EQ(node.inputs["filename_prefix"].Str(), "studio/x");
            }
            for (auto& [name, v] : node.inputs.Members()) {
                // The builders pass no constant as an array, so an array among the inputs is a
                // link.
                if (!v.IsArray()) continue;
                // Fatal, because the next two checks read both elements.
                ASSERT_EQ(v.Size(), 2u) << id << "." << name;
                EXPECT_TRUE(g.contains(v[0].Str())) << id << "." << name << " -> " << v[0].Str();
                EXPECT_TRUE(v[1].IsInt()) << id << "." << name;
            }
        }
        // A graph must have exactly one save node: with none it would store no result, and with
        // two it would store more than one.
        EXPECT_EQ(savers, 1);
    }
}

}  // namespace
}  // namespace studio

// The sound mix graph on random clip lists: no crash, and the graph is well formed: each clip's
// input used once, every other label made once and used once, "[aout]" made once and left for
// the output map, only the filters the mix means to use, and no NaN or infinity. With
// ORVALIS_FUZZ_GRAPHS set to a folder, a sample of graphs (times within 1e7 s) is written there
// (N.graph with N.inputs holding the clip count) for scripts/fuzz to run through a real ffmpeg.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "studio/media/audio_graph.h"

namespace {

using namespace studio;

[[noreturn]] void die(const std::string& what, const std::string& graph) {
    std::fprintf(stderr, "%s\ngraph: %s\n", what.c_str(), graph.c_str());
    std::abort();
}

// A length as a client may store it: mostly ordinary, sometimes zero, negative or very large.
double seconds(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0:
            return 0;
        case 1:
            return -in.ConsumeFloatingPointInRange(0.0, 100.0);
        case 2:
            return in.ConsumeFloatingPointInRange(1e4, 1e7);
        case 3:
            return in.ConsumeFloatingPointInRange(0.0, 1e-3);
        case 4:
            return in.ConsumeFloatingPointInRange(1e15, 1e300);
        default:
            return in.ConsumeFloatingPointInRange(0.0, 600.0);
    }
}

void checkNumbers(const std::string& graph) {
    // Option values are numbers, "a|b" delays or the filters' own words; never a NaN or an
    // infinity. Whether ffmpeg reads the rest is for the real ffmpeg run to tell.
    for (const char* bad : {"NaN", "Inf", "nan", "inf"})
        if (graph.find(bad) != std::string::npos) die(std::string("number ffmpeg cannot read: ") + bad, graph);
}

void checkGraph(const std::string& graph, size_t clips) {
    if (clips == 0) {
        if (!graph.empty()) die("a graph without clips", graph);
        return;
    }
    static const std::set<std::string> kFilters = {"aformat",           "volume", "afade", "adelay",  "amix", "asplit",
                                                   "sidechaincompress", "apad",   "atrim", "loudnorm"};
    std::map<std::string, int> made, used;
    size_t i = 0;
    auto label = [&](std::map<std::string, int>& into) {
        size_t end = graph.find(']', i);
        if (end == std::string::npos) die("unclosed label", graph);
        into[graph.substr(i + 1, end - i - 1)]++;
        i = end + 1;
    };
    while (i <= graph.size()) {
        while (i < graph.size() && graph[i] == '[') label(used);
        for (;;) {  // filters of one chain
            size_t start = i;
            while (i < graph.size() && graph[i] != ',' && graph[i] != ';' && graph[i] != '[') ++i;
            std::string filter = graph.substr(start, i - start);
            std::string name = filter.substr(0, filter.find('='));
            if (!kFilters.contains(name)) die("unexpected filter \"" + name + "\"", graph);
            if (i < graph.size() && graph[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        while (i < graph.size() && graph[i] == '[') label(made);
        if (i >= graph.size()) break;
        if (graph[i] != ';') die("junk after a chain", graph);
        ++i;
    }
    for (size_t k = 0; k < clips; ++k) {
        std::string in = std::to_string(k + 1) + ":a";
        if (used[in] != 1) die("input " + in + " used " + std::to_string(used[in]) + " times", graph);
        used.erase(in);
    }
    if (made["aout"] != 1 || used.contains("aout")) die("[aout] is not the one output", graph);
    made.erase("aout");
    for (auto& [l, n] : used)
        if (n != 1 || made[l] != 1)
            die("label " + l + " made " + std::to_string(made[l]) + ", used " + std::to_string(n), graph);
    for (auto& [l, n] : made)
        if (!used.contains(l)) die("label " + l + " made but never used", graph);
}

void sample(const std::string& graph, size_t clips) {
    static const char* dir = std::getenv("ORVALIS_FUZZ_GRAPHS");
    static long runs = 0, written = 0;
    ++runs;
    if (!dir || written >= 300 || (runs > 100 && runs % 2000 != 0)) return;
    std::filesystem::create_directories(dir);
    std::string base = std::string(dir) + "/" + std::to_string(written++);
    std::ofstream(base + ".graph") << graph;
    std::ofstream(base + ".inputs") << clips << "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const char* kinds[] = {"music", "voice", "sfx", ""};
    bool ducking = in.ConsumeBool(), preview = in.ConsumeBool();
    double total = in.ConsumeFloatingPointInRange(0.04, 7200.0);
    double loudness = in.ConsumeBool() ? in.ConsumeFloatingPointInRange(-40.0, 0.0) : 0;
    std::vector<AudioClip> clips;
    std::vector<double> measured;
    bool plausible = true;  // ffmpeg's durations end near 1e13 s; a film's lie far below
    for (int n = in.ConsumeIntegralInRange(0, 24); n > 0 && in.remaining_bytes() > 0; --n) {
        AudioClip c;
        c.kind = kinds[in.ConsumeIntegralInRange<size_t>(0, std::size(kinds) - 1)];
        c.path = "/p/audio/" + std::to_string(clips.size()) + ".wav";
        c.at = seconds(in);
        c.trim = seconds(in);
        c.length = seconds(in);
        c.volume = in.ConsumeBool() ? 0 : in.ConsumeFloatingPointInRange(0.0, 4.0);
        c.fadeIn = seconds(in);
        c.fadeOut = seconds(in);
        clips.push_back(c);
        measured.push_back(seconds(in));
        for (double v : {c.at, c.length, c.fadeIn, c.fadeOut, measured.back()})
            plausible = plausible && std::abs(v) <= 1e7;
    }
    auto measure = [&](const std::filesystem::path& p) {
        std::string s = p.stem().string();
        return measured.at(std::stoul(s));
    };
    MixGraph g = AudioGraph(clips, ducking, preview, total, loudness, measure);
    if (g.label != "[aout]") die("label " + g.label, g.text);
    checkGraph(g.text, clips.size());
    checkNumbers(g.text);
    if (!clips.empty() && plausible) sample(g.text, clips.size());
    return 0;
}

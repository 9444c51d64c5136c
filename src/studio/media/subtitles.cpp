#include "studio/media/subtitles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/media/probe.h"
#include "studio/media/timeline.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

// A word, or a piece of one too long for a line; a piece that continues a word joins the one
// before it without a space.
struct Token {
    std::string text;
    size_t chars = 0;
    bool glued = false;
};
using Tokens = std::vector<Token>;

constexpr std::string_view kSentenceEnds[] = {".", "!", "?", "…", "؟", "。", "！", "？"};
constexpr std::string_view kClosers[] = {"\"", "'", ")", "]", "»", "”", "’", "」", "』"};

bool endsSentence(const std::vector<std::string_view>& chars) {
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        if (std::ranges::find(kSentenceEnds, *it) != std::end(kSentenceEnds)) return true;
        if (std::ranges::find(kClosers, *it) == std::end(kClosers)) return false;
    }
    return false;
}

// The script's sentences, each as its tokens.
std::vector<Tokens> sentences(std::string_view script) {
    const std::string text = DisplayText(script);
    std::vector<Tokens> out(1);
    std::vector<std::string_view> word;
    auto endWord = [&] {
        if (word.empty()) return;
        for (size_t i = 0; i < word.size(); i += kCueLineCharacters) {
            Token t{.chars = std::min(kCueLineCharacters, word.size() - i), .glued = i > 0};
            for (size_t j = i; j < i + t.chars; ++j) t.text += word[j];
            out.back().push_back(std::move(t));
        }
        if (endsSentence(word)) out.emplace_back();
        word.clear();
    };
    for (std::string_view g : Graphemes(text)) {
        if (IsSpace(g)) endWord();
        else word.push_back(g);
    }
    endWord();
    if (out.back().empty()) out.pop_back();
    return out;
}

size_t width(const Tokens& t, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += t[i].chars + (i > from && !t[i].glued);
    return n;
}

// Greedy lines: the start of each line in `t`.
std::vector<size_t> lineStarts(const Tokens& t) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < t.size(); ++i)
        if (starts.empty() || width(t, starts.back(), i + 1) > kCueLineCharacters) starts.push_back(i);
    return starts;
}

std::string line(const Tokens& t, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) {
        if (i > from && !t[i].glued) s += ' ';
        s += t[i].text;
    }
    // Mostly Arabic or Hebrew but opening with a Latin word: say which way it reads.
    return NeedsRightToLeftMark(s) ? "\u200F" + s : s;
}

bool endsClause(const Token& t) {
    constexpr std::string_view marks[] = {",", ";", ":", ".", "!", "?", "…", "،", "؛", "؟", "、", "，", "。"};
    return std::ranges::any_of(marks, [&](std::string_view m) { return t.text.ends_with(m); });
}

// The cue's text with its break, when it needs one, where the two lines come out most even (the
// first the shorter of two equal choices); a break after a comma or a full stop is worth lines a
// few characters less even, as it reads better.
std::string cueText(const Tokens& t) {
    if (width(t, 0, t.size()) <= kCueLineCharacters) return line(t, 0, t.size());
    constexpr size_t kClauseBonus = 8;
    size_t best = 0, bestCost = SIZE_MAX;
    for (size_t b = 1; b < t.size(); ++b) {
        size_t first = width(t, 0, b), second = width(t, b, t.size());
        if (first > kCueLineCharacters || second > kCueLineCharacters) continue;
        size_t cost = std::max(first, second) + kClauseBonus - (endsClause(t[b - 1]) && !t[b].glued ? kClauseBonus : 0);
        if (cost < bestCost) {  // of equal ones, the first found has the shorter first line
            best = b;
            bestCost = cost;
        }
    }
    return line(t, 0, best) + "\n" + line(t, best, t.size());
}

// A cue as built from one clip, in milliseconds.
struct Piece {
    int64_t start = 0, end = 0;
    std::string text;
    size_t clip = 0;  // its clip's position among the voice clips
};

// Saturated far beyond any film, so that a stored start or trim of any size stays a number that
// compares as it should.
int64_t ms(double seconds) { return std::llround(std::clamp(seconds, -1e12, 1e12) * 1000); }

// Each moment shows the pieces heard then, in the order they began: consecutive moments with
// the same pieces make one cue.
std::vector<Cue> flatten(std::vector<Piece> pieces, const std::vector<std::string>& clipIDs) {
    std::ranges::stable_sort(pieces, [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::vector<int64_t> points;
    for (auto& p : pieces) points.insert(points.end(), {p.start, p.end});
    std::ranges::sort(points);
    points.erase(std::unique(points.begin(), points.end()), points.end());

    std::vector<Cue> out;
    std::set<size_t> active;  // indices into pieces, thus in starting order
    std::vector<size_t> shown;
    size_t next = 0;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const int64_t from = points[k], to = points[k + 1];
        std::erase_if(active, [&](size_t i) { return pieces[i].end <= from; });
        while (next < pieces.size() && pieces[next].start <= from) active.insert(next++);
        if (active.empty()) continue;
        std::vector<size_t> now(active.begin(), active.end());
        if (!out.empty() && now == shown && ms(out.back().end) == from) {
            out.back().end = static_cast<double>(to) / 1000;
            continue;
        }
        Cue c{.start = static_cast<double>(from) / 1000, .end = static_cast<double>(to) / 1000};
        for (size_t i : now) {
            if (!c.text.empty()) c.text += '\n';
            c.text += pieces[i].text;
            const std::string& id = clipIDs[pieces[i].clip];
            if (std::ranges::find(c.clips, id) == c.clips.end()) c.clips.push_back(id);
        }
        out.push_back(std::move(c));
        shown = std::move(now);
    }
    return out;
}

std::string timestamp(double seconds, char decimal) {
    int64_t t = ms(seconds);
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", t / 3600000, t / 60000 % 60, t / 1000 % 60, decimal, t % 1000);
}

// WebVTT reads "<" and "&" as markup and "-->" as a timing line.
std::string vttEscaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// SubRip has no escapes, and its readers take "<i>", "</font>" and the like for markup and drop
// what they do not know: a zero-width space after the "<" keeps such a text as it was written.
std::string srtShown(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] == '<' && i + 1 < s.size() && (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/'))
            out += "\u200B";
    }
    return out;
}

std::string promptOf(const MediaMap& media, const std::string& path) {
    auto it = media.find(path);
    if (it == media.end()) return "";
    auto prompt = it->second.source.find("prompt");
    return prompt == it->second.source.end() ? "" : prompt->second.Str();
}

}  // namespace

std::vector<std::string> SplitCues(std::string_view script) {
    std::vector<Tokens> cues;
    Tokens open;  // the last cue, while a next sentence may still join it
    for (Tokens& s : sentences(script)) {
        if (!open.empty()) {
            Tokens joined = open;
            joined.insert(joined.end(), s.begin(), s.end());
            if (lineStarts(joined).size() <= kCueLines) {
                open = std::move(joined);
                continue;
            }
            cues.push_back(std::move(open));
            open.clear();
        }
        std::vector<size_t> starts = lineStarts(s);
        for (size_t k = 0; k < starts.size(); k += kCueLines) {
            size_t end = k + kCueLines < starts.size() ? starts[k + kCueLines] : s.size();
            Tokens cue(s.begin() + static_cast<ptrdiff_t>(starts[k]), s.begin() + static_cast<ptrdiff_t>(end));
            if (end == s.size()) open = std::move(cue);
            else cues.push_back(std::move(cue));
        }
    }
    if (!open.empty()) cues.push_back(std::move(open));
    std::vector<std::string> out;
    for (auto& c : cues) out.push_back(cueText(c));
    return out;
}

std::vector<Cue> BuildCues(const std::vector<AudioClip>& clips, std::string_view lang, double total,
                           const ScriptOf& script, const MeasureDuration& measure) {
    // Whole milliseconds, never past the video's last one.
    const int64_t videoEnd = static_cast<int64_t>(std::floor(total * 1000 + 1e-6));
    std::vector<Piece> pieces;
    std::vector<std::string> ids;
    for (const AudioClip& original : clips) {
        if (original.kind != "voice" || !InLanguage(original.lang, lang)) continue;
        std::string text(TrimSpace(original.subtitle));
        if (text.empty()) text = script(original);
        std::vector<std::string> texts = SplitCues(text);
        if (texts.empty()) continue;
        // The mix starts a clip placed before the video at its beginning.
        AudioClip c = original;
        c.at = std::max(0.0, c.at);
        const int64_t shownFrom = ms(c.at);
        const int64_t shownTo = std::min(videoEnd, ms(c.at + EffectiveLength(c, total, measure)));
        if (shownTo <= shownFrom) continue;
        // The script spans the whole file; the clip shows the part its trim and length keep.
        const double file = measure(c.path);
        const int64_t spanFrom = file > 0 ? ms(c.at - c.trim) : shownFrom;
        const int64_t span = file > 0 ? ms(file) : shownTo - shownFrom;

        std::vector<size_t> weights;
        size_t all = 0;
        for (auto& t : texts) {
            size_t n = 0;
            for (auto g : Graphemes(t))
                if (g != "\n" && g != "\u200F") ++n;
            weights.push_back(n);
            all += n;
        }
        size_t before = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            int64_t from =
                spanFrom + static_cast<int64_t>(std::llround(static_cast<double>(span) * static_cast<double>(before) /
                                                             static_cast<double>(all)));
            before += weights[i];
            int64_t to =
                spanFrom + static_cast<int64_t>(std::llround(static_cast<double>(span) * static_cast<double>(before) /
                                                             static_cast<double>(all)));
            from = std::max(from, shownFrom);
            to = std::min(to, shownTo);
            if (to > from) pieces.push_back({from, to, std::move(texts[i]), ids.size()});
        }
        ids.push_back(original.id);
    }
    return flatten(std::move(pieces), ids);
}

std::string ScriptFromMedia(const Projects& store, const Project& p, std::string_view path) {
    // A voice the project generated into its espace is recorded here, under its "espace/…" name.
    if (std::string s = promptOf(p.media, fs::path(path).lexically_normal().generic_string()); !s.empty()) return s;
    // Otherwise the folder that holds the file has it under its name there: a path written
    // another way ("/audio/…") still names the project's file, and one the espace made is in the
    // espace's map.
    auto where = store.Locate(p.id, path);
    if (!where) return "";
    if (where->owner == p.id) return promptOf(p.media, where->rel);
    auto media = store.MediaEntries(where->owner);
    return media ? promptOf(**media, where->rel) : "";
}

std::vector<Cue> ProjectCues(const Projects& store, const Project& p, std::string_view lang, double total) {
    auto script = [&](const AudioClip& c) { return ScriptFromMedia(store, p, c.path); };
    // A file outside the project or gone has no length here; the render reports it.
    auto measure = [&](const fs::path& path) {
        auto abs = store.Resolve(p.id, path.string());
        return abs ? Duration(*abs) : 0.0;
    };
    return BuildCues(p.montage.audio, lang, total, script, measure);
}

Result<Subtitles> SubtitlesOf(const Projects& store, std::string_view projectID, std::string_view lang) {
    Project p = TRY(store.Load(projectID));
    Subtitles out{.lang = std::string(lang)};
    if (out.lang.empty() && !p.montage.languages.empty()) out.lang = p.montage.languages.front();
    if (!out.lang.empty() && !IsLanguageCode(out.lang)) return Fail(codes::kLangInvalid);
    double total = 0;
    if (auto timeline = ResolveTimeline(store, out.lang, p)) total = timeline->total;
    else if (!timeline.error().Is(codes::kTimelineEmpty)) return std::unexpected(timeline.error());
    out.cues = ProjectCues(store, p, out.lang, total);
    for (const AudioClip& c : p.montage.audio) {
        if (c.kind != "voice" || !InLanguage(c.lang, out.lang)) continue;
        if (std::string s = ScriptFromMedia(store, p, c.path); !s.empty()) out.scripts[c.id] = std::move(s);
    }
    return out;
}

std::string SrtText(const std::vector<Cue>& cues) {
    std::string out;
    for (size_t i = 0; i < cues.size(); ++i)
        out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, timestamp(cues[i].start, ','), timestamp(cues[i].end, ','),
                           srtShown(cues[i].text));
    return out;
}

std::string BurnVttText(const std::vector<Cue>& cues) {
    std::string out;
    for (char c : VttText(cues)) {
        out += c;
        if (c == '\\') out += "\u2060";
    }
    return out;
}

std::string VttText(const std::vector<Cue>& cues) {
    if (cues.empty()) return "";
    std::string out = "WEBVTT\n\n";
    for (auto& c : cues)
        out += fmt::format("{} --> {}\n{}\n\n", timestamp(c.start, '.'), timestamp(c.end, '.'), vttEscaped(c.text));
    return out;
}

}  // namespace studio

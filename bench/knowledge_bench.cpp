// Knowledge search on 50 documents (5 MB of French and English prose: plain text, markdown and
// converted formats) with 20 queries of 1 to 4 words: the warm SearchKnowledge against an SQLite
// FTS5 bm25() query over the same chunks (the index built once, not timed), the first search with
// its conversions, and how many of the top 6 passages the two agree on.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "studio/config/settings.h"
#include "studio/core/process.h"
#include "studio/knowledge/search.h"
#include "studio/knowledge/tokens.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace fs = std::filesystem;
using namespace studio;

namespace {

// Each document gets 5 000 000 / 50 = 100 000 bytes of prose. kRuns applies to each query, so 20
// queries give 300 samples for each engine.
constexpr int kDocs = 50;
constexpr size_t kTotalBytes = 5'000'000;
constexpr int kRuns = 15;

// Order matters: word() treats the position as a frequency rank, so "le" is the commonest word and
// those near the end are rare. Moving a word that the queries use changes how many passages hold
// it, and so the timings.
const char* const kFrench[] = {
    "le",           "la",          "les",       "de",         "des",         "du",         "un",         "une",
    "et",           "en",          "à",         "pour",       "dans",        "sur",        "avec",       "par",
    "est",          "sont",        "qui",       "que",        "plan",        "caméra",     "lumière",    "scène",
    "décor",        "équipe",      "montage",   "tournage",   "réalisateur", "acteur",     "actrice",    "costume",
    "maquillage",   "son",         "musique",   "voix",       "générique",   "image",      "cadre",      "travelling",
    "panoramique",  "objectif",    "focale",    "exposition", "couleur",     "étalonnage", "rushes",     "prise",
    "séquence",     "dialogue",    "script",    "storyboard", "producteur",  "budget",     "calendrier", "lieu",
    "autorisation", "mairie",      "extérieur", "intérieur",  "nuit",        "jour",       "été",        "hiver",
    "pluie",        "soleil",      "marque",    "produit",    "client",      "campagne",   "publicité",  "formation",
    "module",       "tutoriel",    "écran",     "accueil",    "application", "bouton",     "menu",       "réglage",
    "utilisateur",  "compte",      "sécurité",  "données",    "fenêtre",     "clavier",    "souris",     "téléphone",
    "tablette",     "réseau",      "serveur",   "sauvegarde", "livraison",   "contrat",    "facture",    "délai",
    "réunion",      "validation",  "retour",    "version",    "fichier",     "dossier",    "exporter",   "importer",
    "régler",       "filmer",      "éclairer",  "cadrer",     "enregistrer", "mixer",      "livrer",     "rapide",
    "lent",         "grand",       "petit",     "nouveau",    "ancien",      "premier",    "dernier",    "principal",
    "secondaire",   "funiculaire", "zeppelin",  "gondole",    "phare",       "falaise",    "forêt",      "château",
    "gare",         "marché",      "port",
};
const char* const kEnglish[] = {
    "the",      "a",        "of",         "and",      "to",       "in",         "for",      "with",    "on",
    "is",       "are",      "that",       "this",     "you",      "shot",       "camera",   "light",   "scene",
    "set",      "crew",     "edit",       "editing",  "director", "actor",      "wardrobe", "makeup",  "sound",
    "music",    "voice",    "credits",    "frame",    "lens",     "focus",      "exposure", "color",   "grading",
    "footage",  "take",     "sequence",   "dialogue", "script",   "storyboard", "producer", "budget",  "schedule",
    "location", "permit",   "outdoor",    "indoor",   "night",    "day",        "summer",   "winter",  "rain",
    "sun",      "brand",    "product",    "client",   "campaign", "advert",     "training", "lesson",  "tutorial",
    "screen",   "home",     "app",        "button",   "menu",     "setting",    "user",     "account", "security",
    "data",     "window",   "keyboard",   "mouse",    "phone",    "tablet",     "network",  "server",  "backup",
    "delivery", "contract", "invoice",    "deadline", "meeting",  "approval",   "feedback", "release", "file",
    "folder",   "export",   "import",     "render",   "light",    "record",     "mix",      "deliver", "fast",
    "slow",     "large",    "small",      "new",      "old",      "first",      "last",     "main",    "second",
    "cable",    "car",      "lighthouse", "cliff",    "forest",   "castle",     "station",  "market",  "harbour",
    "bridge",
};

// An xorshift generator with a fixed seed, so the corpus is the same on each run and timings can
// be compared. The state must never be zero, as shifts and xors would then give zero forever.
struct Rng {
    uint64_t s = 88172645463325252ull;
    uint64_t next() { return s ^= s << 13, s ^= s >> 7, s ^= s << 17; }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
    // is at least 0 and strictly below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// Words drawn with a Zipf-like law, so a few words are in every passage and most are rare.
template <size_t N>
const char* word(Rng& r, const char* const (&words)[N]) {
    // Squaring u pushes the draw towards low ranks. With the 131 French words, u = 0.5 gives
    // 131^0.25 = 3.38, so index 2, "les"; u = 0.9 gives about 51.9, so index 50. A u below about
    // 0.377 gives index 0, so "le" makes up over a third of the draws.
    double u = r.unit();
    size_t i = static_cast<size_t>(std::pow(static_cast<double>(N), u * u)) - 1;
    return words[std::min(i, N - 1)];
}

// Adds whole paragraphs until the size is reached, so the text runs past `bytes` by up to one
// paragraph and never stops inside a word or a UTF-8 sequence. The order of the calls to r shapes
// the text: one more or one fewer changes everything generated after it.
std::string prose(Rng& r, size_t bytes, bool french, bool markdown) {
    std::string out;
    int para = 0;
    while (out.size() < bytes) {
        // Paragraphs 0, 6, 12 and so on open a section: paragraph 6 gets "## Partie 2".
        if (markdown && para % 6 == 0) out += "## Partie " + std::to_string(para / 6 + 1) + "\n\n";
        int sentences = 2 + static_cast<int>(r.next() % 6);
        for (int s = 0; s < sentences; ++s) {
            int words = 6 + static_cast<int>(r.next() % 14);
            for (int w = 0; w < words; ++w) {
                std::string t = french ? word(r, kFrench) : word(r, kEnglish);
                // Only an ASCII first letter is capitalised. A word such as "écran" starts with a
                // byte of a UTF-8 sequence, which falls outside a to z and must stay as it is.
                if (w == 0 && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 32);
                out += t;
                out += w + 1 == words ? ". " : (r.next() % 9 == 0 ? ", " : " ");
            }
        }
        out += "\n\n";
        ++para;
    }
    return out;
}

// Returns the raw samples, so that callers can pool them over several queries before taking a
// median. Whatever f builds and destroys counts in its time.
template <class F>
std::vector<double> timesMs(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return ms;
}

// Takes a copy, since sorting must not reorder the caller's samples. The list must not be empty;
// with an even count this is the upper of the two middle values, for example index 150 of 300.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Does not return. std::exit skips the destructors of main's locals.
void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// The reference engine: an in-memory index filled once by the constructor, and one prepared query
// reused by every search. It owns both handles and frees them in its destructor, so an instance
// must not be copied.
struct Fts {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;

    explicit Fts(const std::vector<KbDoc>& docs) {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) die("sqlite3_open");
        // The tokeniser folds case and strips accents, so "camera" also finds "caméra". Both
        // columns are indexed, so a query word can match in the path as well as in the body.
        exec("CREATE VIRTUAL TABLE u USING fts5(path, body, tokenize = 'unicode61 remove_diacritics 2')");
        // One transaction around all the inserts; otherwise each row would be a transaction of its
        // own.
        exec("BEGIN");
        sqlite3_stmt* ins;
        sqlite3_prepare_v2(db, "INSERT INTO u(path, body) VALUES (?, ?)", -1, &ins, nullptr);
        for (const auto& d : docs)
            for (const auto& c : d.chunks) {
                // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That
                // holds here because docs outlives the step that reads it.
                sqlite3_bind_text(ins, 1, d.path.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(ins, 2, c.c_str(), static_cast<int>(c.size()), SQLITE_STATIC);
                if (sqlite3_step(ins) != SQLITE_DONE) die(sqlite3_errmsg(db));
                // A statement that has been stepped must be reset before new values can be bound
                // to it for the next chunk.
                sqlite3_reset(ins);
            }
        sqlite3_finalize(ins);
        exec("COMMIT");
        // FTS5 gives better matches a lower bm25() value, so the ascending order puts the best
        // first. The limit of 6 must equal the count passed to SearchKnowledge, or the times and
        // the agreement would compare different amounts of work.
        if (sqlite3_prepare_v2(db, "SELECT path, body FROM u WHERE u MATCH ? ORDER BY bm25(u) LIMIT 6", -1, &query,
                               nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db));
    }
    ~Fts() {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) die(err ? err : sql);
    }
    // The same words, any of them (BM25 here scores every passage holding one).
    static std::string match(std::string_view q) {
        std::string m;
        // Tokens a and b become "a" OR "b". The quotes make each one a plain string, so a word
        // like "not" or "and" cannot be read as query syntax.
        for (const auto& t : NormTokens(q)) m += (m.empty() ? "\"" : " OR \"") + t + "\"";
        return m;
    }
    // Runs one expression from match() and returns up to six (path, body) pairs, best first. The
    // argument is bound without a copy, so it must live until the rows are read. The column
    // pointers last only until the next step, which is why the rows are copied into strings.
    std::vector<std::pair<std::string, std::string>> search(const std::string& match) {
        std::vector<std::pair<std::string, std::string>> out;
        sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(query) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                             reinterpret_cast<const char*>(sqlite3_column_text(query, 1)));
        // Leaves the statement ready for the next call; binding to one that is still running
        // fails.
        sqlite3_reset(query);
        return out;
    }
};

}  // namespace

int main() {
    studio::testing::Sandbox box("orvalis-kb-bench");
    const fs::path home = box.Path();
    studio::testing::ScopedEnv env;
    env.Set("HOME", home);
    // Must name the same folder that the documents are written to further down, home / "projets".
    env.Set("ORVALIS_PROJECTS", home / "projets");
    auto cfg = Config::LoadFrom(home / "settings.json");
    Projects projects(*cfg);
    auto espace = projects.Create({.name = "Marque", .kind = "espace"});
    // If the first creation failed, its error is passed on as the project's result, so the single
    // check below covers both and espace->id can be used after it.
    auto project = espace ? projects.Create({.name = "Banc d'essai", .parent = espace->id}) : espace;
    if (!project) die("create: " + project.error().text);
    const std::string id = project->id;

    // 50 documents: 6 of them converted formats made by pandoc, 4 in the espace.
    Rng rng;
    const size_t each = kTotalBytes / kDocs;
    size_t total = 0;
    int converted = 0;
    for (int i = 0; i < kDocs; ++i) {
        // Two documents in three are French: i = 2, 5, ... 47 are English, which makes 16 against
        // 34.
        bool french = i % 3 != 2;
        const char* ext = i % 2 ? ".md" : ".txt";
        const char* to = nullptr;
        static const char* const kConverted[] = {".docx", ".odt", ".html", ".rtf", ".docx", ".html", ".odt"};
        // Picks i = 3, 11, 19, 27, 35 and 43, with i / 8 running from 0 to 5. For i = 3 the
        // extension is ".docx", and skipping its dot gives the pandoc format name "docx".
        if (i % 8 == 3) ext = kConverted[i / 8], to = ext + 1;
        fs::path folder =
            home / "projets" / (i >= kDocs - 4 ? espace->id : id) / "connaissances" / (i % 5 == 4 ? "notes" : "");
        fs::path file = folder / ((french ? "document-" : "document-en-") + std::to_string(i) + ext);
        fs::create_directories(folder);
        // Headings go into the .md files and into the converted ones, whose text pandoc reads as
        // markdown; the .txt files get none.
        std::string text = prose(rng, each, french, to || ext[1] == 'm');
        // Counts the generated prose, so the size printed at the end is not that of the converted
        // files on disk.
        total += text.size();
        if (to) {
            ++converted;
            // The prose goes to pandoc on standard input. "markdown-smart" switches off the smart
            // extension, so the punctuation is not turned into typographic forms.
            auto r = RunCapture({"pandoc", {"-s", "-f", "markdown-smart", "-t", to, "-o", file.string()}}, text);
            if (!r || !r->status.Ok()) die("pandoc failed");
        } else {
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before anything searches it.
            std::ofstream(file, std::ios::binary) << text;
        }
    }
    // One to four words in either language, from common to rare. "ÉQUIPE" and "Sécurité des
    // données" also carry capitals that the generated text seldom or never has in that form.
    const char* queries[] = {"caméra",
                             "lumière scène",
                             "réalisateur acteur",
                             "funiculaire",
                             "zeppelin gondole",
                             "camera light",
                             "storyboard",
                             "budget calendrier client",
                             "écran accueil",
                             "Sécurité des données",
                             "lighthouse cliff",
                             "étalonnage couleur",
                             "ÉQUIPE",
                             "harbour bridge market",
                             "tutoriel module formation",
                             "rushes",
                             "deadline invoice",
                             "fenêtre clavier souris téléphone",
                             "night summer",
                             "phare"};
    const int nq = static_cast<int>(std::size(queries));

    auto t0 = std::chrono::steady_clock::now();
    // Must stay the first search of the run: a call before it would do the conversions outside the
    // timed part.
    auto first = SearchKnowledge(projects, id, queries[0], 6);
    double coldMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (first.empty()) die("the first search found nothing");

    // The same with the conversions already on disk but nothing in memory.
    double memColdMs = median(timesMs(5, [&] {
        // A new cache inside the timed function, so each of the five runs starts with nothing in
        // memory.
        KnowledgeCache fresh;
        (void)fresh.Search(projects, id, queries[0], 6);
    }));

    auto docs = KnowledgeDocs(projects, id);
    size_t chunks = 0;
    for (const auto& d : docs) chunks += d.chunks.size();
    // Indexes the very chunks KnowledgeDocs returned, so that both engines rank the same passages
    // and their results can be compared as text.
    Fts fts(docs);

    std::vector<double> ours, theirs, uncached;
    int agree = 0, compared = 0;
    for (int q = 0; q < nq; ++q) {
        // Built before the clock starts, so the FTS5 time covers binding, stepping and copying the
        // rows, while SearchKnowledge is timed from the raw query.
        std::string m = Fts::match(queries[q]);
        std::vector<Passage> mine;
        std::vector<std::pair<std::string, std::string>> ref;
        // Interleaved runs, so both meet the same machine load.
        for (int r = 0; r < kRuns; ++r) {
            auto a = timesMs(1, [&] { mine = SearchKnowledge(projects, id, queries[q], 6); });
            auto b = timesMs(1, [&] { ref = fts.search(m); });
            ours.push_back(a[0]);
            theirs.push_back(b[0]);
        }
        // One median of three runs per query; the figure printed is the median of those 20 values.
        uncached.push_back(median(timesMs(3, [&] { (void)RankPassages(KnowledgeDocs(projects, id), queries[q], 6); })));
        // Compares sets of (path, text), so the order within the top 6 does not count. The total
        // grows by the longer of the two lists: 4 shared passages out of 6 and 4 results add 4 of
        // 6.
        std::set<std::pair<std::string, std::string>> top(ref.begin(), ref.end());
        for (const auto& p : mine) agree += top.contains({p.path, p.text});
        compared += static_cast<int>(std::max(mine.size(), ref.size()));
    }

    // Long queries: 10 000 words drawn from the corpus vocabulary (many repeated), and the longest
    // query the endpoint accepts, every word distinct.
    std::string tenThousand;
    // Odd i takes a French word and even i an English one, cycling through the lists: i = 131
    // comes back to "le" and i = 118 to "the".
    for (int i = 0; i < 10000; ++i)
        tenThousand += std::string(i % 2 ? kFrench[i % std::size(kFrench)] : kEnglish[i % std::size(kEnglish)]) + " ";
    std::string distinct;
    // The margin of 16 leaves room for the last word. "mot", up to ten digits and a space make 14
    // bytes at most, so the query ends below kMaxQueryBytes.
    for (int i = 0; distinct.size() < kMaxQueryBytes - 16; ++i) distinct += "mot" + std::to_string(i) + " ";
    double longMs = median(timesMs(5, [&] { (void)SearchKnowledge(projects, id, tenThousand, 6); }));
    double distinctMs = median(timesMs(5, [&] { (void)SearchKnowledge(projects, id, distinct, 6); }));

    // Medians over the samples of all queries pooled together. The ratio printed below divides
    // these two medians; it is not a median of ratios per query.
    double warm = median(ours), ftsMs = median(theirs);
    std::printf("knowledge search: %d documents (%d converted), %.1f MB, %zu chunks; %d queries x %d runs\n", kDocs,
                converted, static_cast<double>(total) / 1e6, chunks, nq, kRuns);
    std::printf("  first search, converting %d documents   %9.2f ms\n", converted, coldMs);
    std::printf("  first search, conversions on disk        %9.2f ms\n", memColdMs);
    std::printf("  every search reading all documents       %9.2f ms (median)\n", median(uncached));
    std::printf("  warm SearchKnowledge                     %9.3f ms (median)\n", warm);
    std::printf("  SQLite FTS5 bm25()                       %9.3f ms (median)\n", ftsMs);
    std::printf("  ratio warm / FTS5                        %9.2f   (target <= 1.0)\n", warm / ftsMs);
    std::printf("  top-6 passages in common                 %5d of %d (tokenisers differ)\n", agree, compared);
    std::printf("  warm, a 10 000-word query                %9.3f ms (median)\n", longMs);
    std::printf("  warm, %zu distinct words (32 KiB)       %9.3f ms (median)\n", NormTokens(distinct).size(),
                distinctMs);

    // The target is only printed: a ratio above 1.0 still exits with 0, while failures caught by
    // die() exit with 1.
    return 0;
}

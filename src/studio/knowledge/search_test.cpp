/*
 * Runs knowledge search end to end: each test writes files into a sandboxed project, asks for
 * passages and compares their paths, texts, scores or number. Documents reach the ranking by two
 * routes, RankPassages over a fresh KnowledgeDocs listing and KnowledgeCache::Search, and several
 * tests require both to give the same result. The caching tests also read Usage(), whose counters
 * move during a search and not when a file changes, so the order of write, search and counter
 * check matters. The last tests search from several threads at once, with a converter that counts
 * its runs.
 */
#include "studio/knowledge/search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "studio/core/fs.h"
#include "studio/knowledge/converter.h"
#include "studio/knowledge/knowledge_testing.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

// A passage without its text, for comparing rankings. Comparing the doubles exactly works because
// scores come rounded to two decimals, so a literal such as 0.92 is the same double.
struct Hit {
    std::string path;
    double score;
    bool operator==(const Hit&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and prints a failed comparison as path and
// score instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Hit& h) { return o << h.path << " " << h.score; }

// Keeps the order of the passages, so comparing two results checks the ranking as well as the
// scores.
std::vector<Hit> hits(const std::vector<Passage>& ps) {
    std::vector<Hit> out;
    for (const auto& p : ps) out.push_back({p.path, p.score});
    return out;
}

std::vector<std::string> paths(const std::vector<KbDoc>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.path);
    return out;
}

// GoogleTest builds a new fixture for each test, so the project store and the cache both start
// empty and the Usage() counters can be compared with absolute numbers.
class Knowledge : public ::testing::Test {
  protected:
    // Returns the id the store gave the project, which the other helpers take. The parent, when
    // given, is the id of an espace, whose documents then join the project's search.
    std::string project(const std::string& name, const std::string& parent = "") {
        return box.Create(name, "", parent).id;
    }
    std::string espace(const std::string& name) { return box.Create(name, "espace").id; }
    // The default of 10 lies within 1 to kMaxPassages, so PassageLimit leaves it as it is; 0 or 13
    // would silently become 6.
    std::vector<Passage> search(const std::string& id, std::string_view q, int limit = 10) {
        return cache.Search(*box.store, id, q, limit);
    }

    testing::StoreSandbox box;
    KnowledgeCache cache;
};

TEST_F(Knowledge, ScoresAreBM25WorkedOutByHand) {
    std::string id = project("Film");
    // Units: "connaissances txt camera lumiere camera" (n = 5) and "connaissances deux txt lumiere"
    // (n = 4): N = 2, avgdl = 4.5. "camera": df 1, idf ln 2, tf 2 → 0.6931 × 2 × 2.2 ÷ (2 + 1.2 ×
    // (0.25 + 0.75 × 5 ÷ 4.5)) = 0.9242. "lumiere": df 2, idf ln 1.2 = 0.1823; n 5 → 0.1744,
    // n 4 → 0.1823 × 2.2 ÷ (1 + 1.2 × (0.25 + 0.75 × 4 ÷ 4.5)) = 0.1910.
    box.Write(id, "connaissances/un.txt", "camera lumiere camera");
    box.Write(id, "connaissances/deux.txt", "lumiere");
    // Hits are listed in the expected order, best first. For "CAMÉRA lumiere" the first document
    // adds both words, 0.9242 + 0.1744 = 1.0986, shown as 1.1. "the and de la" leaves nothing to
    // search: two stop words, and two words under three bytes.
    struct {
        std::string_view query;
        std::vector<Hit> want;
    } cases[] = {
        {"camera", {{"connaissances/un.txt", 0.92}}},
        {"Lumière", {{"connaissances/deux.txt", 0.19}, {"connaissances/un.txt", 0.17}}},
        // A repeated word counts twice, summed before rounding (2 × 0.9242 = 1.8484).
        {"camera camera", {{"connaissances/un.txt", 1.85}}},
        {"CAMÉRA lumiere", {{"connaissances/un.txt", 1.1}, {"connaissances/deux.txt", 0.19}}},
        // A word of every unit still scores: the path's words count in every chunk.
        {"connaissances", {{"connaissances/deux.txt", 0.19}, {"connaissances/un.txt", 0.17}}},
        {"deux", {{"connaissances/deux.txt", 0.73}}},  // ln 2 × 2.2 ÷ 2.1
        {"absent", {}},
        {"the and de la", {}},
    };
    // Each query goes through the cache and through a direct ranking, so a fault in the cache
    // alone shows up as a difference between the two checks.
    for (const auto& c : cases) {
        EXPECT_EQ(hits(search(id, c.query)), c.want) << c.query;
        EXPECT_EQ(hits(RankPassages(KnowledgeDocs(*box.store, id), c.query, 10)), c.want) << c.query;
    }
    // The path's words take part in the score but not in the passage, whose text is the chunk as
    // it was written.
    auto p = search(id, "camera");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text, "camera lumiere camera");
}

// The statistics count chunks, not files: a document of two chunks ranks its chunks exactly as two
// documents of one chunk each would (same lengths, same path words).
TEST_F(Knowledge, ChunksOfOneDocumentCountAsUnits) {
    // The file names ab, aa and bb are two bytes long and so give no word. Each unit therefore
    // gets the same path words, "connaissances" and "txt", and the lengths match: 303 words for
    // the first text and 204 for the second in both projects.
    std::string whole = project("Entier"), split = project("Coupe");
    std::string first = "zeppelin", second = "gondole zeppelin";
    for (int i = 0; i < 300; ++i) first += " falaise";
    for (int i = 0; i < 200; ++i) second += " phare";
    // The blank line is where the text has to be cut. If it stayed one chunk, "zeppelin" would
    // give one hit here against two in the other project, and the size check would fail.
    box.Write(whole, "connaissances/ab.txt", first + "\n\n" + second);
    box.Write(split, "connaissances/aa.txt", first);
    box.Write(split, "connaissances/bb.txt", second);
    for (std::string_view q : {"zeppelin", "gondole", "falaise phare", "zeppelin gondole"}) {
        auto a = search(whole, q), b = search(split, q);
        ASSERT_EQ(a.size(), b.size()) << q;
        ASSERT_FALSE(a.empty()) << q;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].score, b[i].score) << q << " #" << i;
            EXPECT_EQ(a[i].text, b[i].text) << q << " #" << i;
        }
    }
}

// A query's words count with their repetitions: 2 500 copies of a 4-word query (10 000 words)
// rank the same passages in the same order, each score 2 500 times the short query's.
TEST_F(Knowledge, ALongQueryWeighsEachWordByItsCount) {
    std::string id = project("Film");
    box.Write(id, "connaissances/a.md", "Le zeppelin survole la gondole.\n\nLa gondole attend au quai.");
    box.Write(id, "connaissances/b.md", "Un zeppelin rouge et un funiculaire.");
    box.Write(id, "connaissances/c.md", "Le funiculaire monte au phare.");
    const std::string shortQuery = "zeppelin gondole funiculaire gondole";
    std::string longQuery;
    // 37 bytes × 2500 = 92 500 bytes, far beyond kMaxQueryBytes. RankPassages and Search are
    // called directly and still have to rank it, since that limit is applied by the callers
    // through CheckQuery.
    for (int i = 0; i < 2500; ++i) longQuery += shortQuery + " ";
    auto once = RankPassages(KnowledgeDocs(*box.store, id), shortQuery, 10);
    // One hit per document. Both paragraphs of a.md contain "gondole", so if they were separate
    // chunks there would be four.
    ASSERT_EQ(once.size(), 3u);
    const std::vector<Passage> results[] = {RankPassages(KnowledgeDocs(*box.store, id), longQuery, 10),
                                            search(id, longQuery, 10)};
    for (const auto& many : results) {
        ASSERT_EQ(many.size(), once.size());
        for (size_t i = 0; i < once.size(); ++i) {
            EXPECT_EQ(many[i].path, once[i].path) << i;
            EXPECT_EQ(many[i].text, once[i].text) << i;
            // The short score may be off by 0.005 from rounding, which multiplying by 2500 turns
            // into 12.5; the long score's own rounding adds another 0.005.
            EXPECT_NEAR(many[i].score, once[i].score * 2500, 2500 * 0.005 + 0.005) << i;
        }
    }
}

TEST_F(Knowledge, LimitRule) {
    std::string id = project("Film");
    // Twenty matching documents exceed kMaxPassages, so the number of passages returned depends on
    // the limit alone.
    for (int i = 0; i < 20; ++i) box.Write(id, "connaissances/doc" + std::to_string(100 + i) + ".md", "zeppelin");
    // 13 and -1 give 6, not the nearest bound: a limit out of range is replaced by the default,
    // not clamped.
    for (auto [limit, want] : {std::pair{0, 6}, {13, 6}, {-1, 6}, {12, 12}, {1, 1}, {3, 3}})
        EXPECT_EQ(search(id, "zeppelin", limit).size(), static_cast<size_t>(want)) << limit;
}

TEST_F(Knowledge, QueryWithoutTokensReadsNothing) {
    std::string id = project("Film");
    box.Write(id, "connaissances/a.md", "les films de la marque");
    // "les", "POUR" and "how" are stop words once lower-cased; "de", "la" and "et" are too short.
    // With no word left the search ends before any document is read, which the zero below
    // confirms.
    EXPECT_TRUE(search(id, "les de la et POUR how").empty());
    EXPECT_EQ(cache.Usage().built, 0u);
    EXPECT_EQ(search(id, "films").size(), 1u);
    EXPECT_EQ(cache.Usage().built, 1u);
    // An unknown project id gives an empty result, not an error.
    EXPECT_TRUE(search("nulle-part", "films").empty());
}

TEST_F(Knowledge, DocumentsOfTheProjectThenOfItsEspace) {
    std::string marque = espace("Marque");
    std::string id = project("Film", marque);
    box.Write(id, "connaissances/b.md", "Deuxième document.");
    box.Write(id, "connaissances/a/z.md", "Dans un sous-dossier.");
    // A leading dot hides a file but not a folder: this document is listed, while .brouillon.md
    // next to it is skipped.
    box.Write(id, "connaissances/.cache/vu.md", "Un dossier caché est parcouru.");
    box.Write(id, "connaissances/.brouillon.md", "Jamais lu.");
    box.Write(id, "connaissances/storyboard-final.v2.png", "\x89PNG");
    // A document with nothing but white space is still listed, with its name without the extension
    // as its one chunk.
    box.Write(id, "connaissances/vide.txt", " \n\n\t");
    box.Write(id, "images-depart/hors.md", "Hors de la base.");
    box.Write(marque, "connaissances/charte.md", "La charte de la marque.");

    auto docs = KnowledgeDocs(*box.store, id);
    // The project's documents come first, sorted by path, then the espace's under the prefix
    // "espace/". The file in images-depart is outside the knowledge folder and does not appear.
    EXPECT_EQ(paths(docs), (std::vector<std::string>{"connaissances/.cache/vu.md", "connaissances/a/z.md",
                                                     "connaissances/b.md", "connaissances/storyboard-final.v2.png",
                                                     "connaissances/vide.txt", "espace/connaissances/charte.md"}));
    ASSERT_EQ(docs.size(), 6u);
    // Just the last extension is removed, so ".v2" stays in the name.
    EXPECT_EQ(docs[3].chunks, std::vector<std::string>{"storyboard-final.v2"}) << "found by its name";
    EXPECT_EQ(docs[4].chunks, std::vector<std::string>{"vide"});
    EXPECT_EQ(hits(search(id, "storyboard")).size(), 1u);
    auto charte = search(id, "charte");
    ASSERT_EQ(charte.size(), 1u);
    EXPECT_EQ(charte[0].path, "espace/connaissances/charte.md");
    // The espace's own search shows them as its own.
    EXPECT_EQ(paths(KnowledgeDocs(*box.store, marque)), std::vector<std::string>{"connaissances/charte.md"});
    // The same file was cached a moment ago under its "espace/" path. The cache keys a folder by
    // its shown prefix too, so this search gets its own path and not the one from the film's
    // search.
    EXPECT_EQ(search(marque, "charte")[0].path, "connaissances/charte.md");
}

TEST_F(Knowledge, LinksMayNotLeadOutOfTheProjectAndEspace) {
    std::string marque = espace("Marque");
    std::string id = project("Film", marque);
    std::string other = project("Autre");
    testing::writeFile(box.dir / "secret.md", "mot de passe secret");
    box.Write(id, "notes/interne.md", "note interne du film");
    box.Write(marque, "connaissances/charte.md", "charte partagée");
    box.Write(other, "connaissances/voisin.md", "texte voisin");
    // create_symlink makes no parent folders, so the knowledge folder has to exist before the
    // links are added.
    fs::path k = box.root / id / "connaissances";
    fs::create_symlink(box.dir / "secret.md", k / "dehors.md");
    fs::create_symlink("/etc/passwd", k / "passwd.txt");
    fs::create_symlink(box.root / other / "connaissances/voisin.md", k / "voisin.md");
    // A relative target is resolved from the link's own folder, so this one reaches the project's
    // notes folder: outside the knowledge folder but inside the project, hence accepted.
    fs::create_symlink("../notes/interne.md", k / "interne.md");
    // A link into the project's own espace is accepted as well, so the charter is listed twice:
    // under the link's path and under its espace path.
    fs::create_symlink(box.root / marque / "connaissances/charte.md", k / "charte.md");
    fs::create_symlink(k / "absent.md", k / "casse.md");
    // Opening a FIFO for reading blocks until someone writes to it, so a listing that tried to
    // read this one would hang the test.
    ASSERT_EQ(mkfifo((k / "tube.txt").c_str(), 0644), 0);

    EXPECT_EQ(paths(KnowledgeDocs(*box.store, id)),
              (std::vector<std::string>{"connaissances/charte.md", "connaissances/interne.md",
                                        "espace/connaissances/charte.md"}));
    // The words come from the targets' contents, and "voisin" is also a link's name: a rejected
    // link must not be findable even by name.
    EXPECT_TRUE(search(id, "secret passe root voisin").empty());
    EXPECT_EQ(search(id, "interne").size(), 1u);

    // The folder itself leading elsewhere contributes nothing.
    fs::path k2 = box.root / other / "connaissances";
    // The real folder has to go first, because a symlink cannot be created over an existing path.
    fs::remove_all(k2);
    fs::create_directories(box.dir / "ailleurs");
    testing::writeFile(box.dir / "ailleurs/doc.md", "texte ailleurs");
    fs::create_symlink(box.dir / "ailleurs", k2);
    EXPECT_TRUE(KnowledgeDocs(*box.store, other).empty());
}

TEST_F(Knowledge, RealDocumentsAreFoundByTheirWords) {
    std::string id = project("Film");
    fs::path k = box.root / id / "connaissances";
    testing::pandocWrite(k / "guide.docx", "Le **dirigeable** survole Lyon.", "docx");
    testing::pandocWrite(k / "fiche.odt", "Une fiche sur le *funiculaire*.", "odt");
    testing::pandocWrite(k / "aide.html", "Aide pour le téléphérique.", "html");
    testing::pandocWrite(k / "note.rtf", "Le café du trolleybus, à l'écran.", "rtf");
    testing::writeFile(k / "plan.pdf", testing::minimalPDF("Horaires du tramway"));
    struct {
        std::string_view word, path;
    } cases[] = {{"dirigeable", "connaissances/guide.docx"},
                 {"funiculaire", "connaissances/fiche.odt"},
                 {"telepherique", "connaissances/aide.html"},
                 {"ecran trolleybus", "connaissances/note.rtf"},
                 {"tramway", "connaissances/plan.pdf"}};
    // The unaccented queries "telepherique" and "ecran" match accented text because marks are
    // dropped from both sides, and the apostrophe in "l'écran" separates the words.
    for (const auto& c : cases) {
        auto p = search(id, c.word);
        ASSERT_EQ(p.size(), 1u) << c.word;
        EXPECT_EQ(p[0].path, c.path);
    }
    // Looks for the sentence inside the passage instead of comparing the whole, so text the
    // conversion may add around it does not matter. The accents must survive: folding applies to
    // the words, not to the passage.
    EXPECT_NE(search(id, "trolleybus")[0].text.find("Le café du trolleybus, à l'écran."), std::string::npos);
    EXPECT_TRUE(fs::is_directory(box.root / id / ".studio/cache/kb"));
}

TEST_F(Knowledge, CacheFollowsEditsAndRemovals) {
    std::string id = project("Film");
    // The modification time is set explicitly, so that each edit below changes the size or the
    // time and not both by accident.
    fs::path a = box.Write(id, "connaissances/a.md", "Le zeppelin rouge.", 1700000000);
    box.Write(id, "connaissances/b.md", "Le ballon bleu.", 1700000000);
    EXPECT_EQ(search(id, "zeppelin").size(), 1u);
    EXPECT_EQ(cache.Usage().built, 2u);
    EXPECT_EQ(search(id, "ballon").size(), 1u);
    EXPECT_EQ(cache.Usage().built, 2u) << "nothing changed: nothing read again";

    // Same size, new time.
    box.Write(id, "connaissances/a.md", "Le dirigeable noir", 1700000500);
    // Both texts are 18 bytes long, so the new time is the one sign that the entry is stale.
    EXPECT_TRUE(search(id, "zeppelin").empty());
    EXPECT_EQ(search(id, "dirigeable").size(), 1u);
    // Two documents from the first search plus a.md read again; the entry of b.md was kept.
    EXPECT_EQ(cache.Usage().built, 3u);
    // Same time, new size.
    box.Write(id, "connaissances/a.md", "Le grand dirigeable vert", 1700000500);
    EXPECT_EQ(search(id, "vert").size(), 1u);

    fs::remove(a);
    EXPECT_TRUE(search(id, "dirigeable").empty());
    // The entry left during the search above. Reading Usage() straight after the removal would
    // still count it.
    EXPECT_EQ(cache.Usage().entries, 1u) << "a removed document drops out";
    fs::remove_all(box.root / id / "connaissances");
    EXPECT_TRUE(search(id, "ballon").empty());
    EXPECT_EQ(cache.Usage().entries, 0u);
    // Exactly zero: what an entry adds to the total on insertion must be what is taken off when it
    // leaves, or the budget would drift.
    EXPECT_EQ(cache.Usage().bytes, 0u);
}

TEST_F(Knowledge, CachedConversionRemovedIsConvertedAgain) {
    std::string id = project("Film");
    fs::path k = box.root / id / "connaissances";
    testing::pandocWrite(k / "guide.docx", "Le dirigeable survole Lyon.", "docx");
    EXPECT_EQ(search(id, "dirigeable").size(), 1u);
    fs::path kb = box.root / id / ".studio/cache/kb";
    ASSERT_FALSE(fs::is_empty(kb));
    // Someone empties the conversion cache and leaves a different text in its place.
    for (auto& e : fs::directory_iterator(kb)) testing::writeFile(e.path(), "texte du cache remplacé");
    // The docx has not changed. Its entry is dropped because a converted document's entry also
    // depends on the size and time of its conversion cache file.
    EXPECT_EQ(search(id, "remplace").size(), 1u) << "the cache file is the text, as without the memory cache";
    fs::remove_all(kb);
    // With the conversion cache gone, the text has to come from the docx again, which still says
    // "dirigeable".
    EXPECT_EQ(search(id, "dirigeable").size(), 1u);
    EXPECT_TRUE(search(id, "remplace").empty());
}

TEST_F(Knowledge, CachedSearchMatchesAFreshOne) {
    std::string marque = espace("Marque");
    std::string id = project("Film", marque);
    std::string para = "Le tournage du film commence à Lyon. Les acteurs répètent la scène du funiculaire. ";
    std::string longText;
    // Breaks follow copies 0, 7, 14 and so on to 119, giving one paragraph of a single copy and 17
    // of seven. The repeated text can produce equal scores, so the order of ties has to be the
    // same by every route.
    for (int i = 0; i < 120; ++i) longText += para + (i % 7 == 0 ? "\n\n" : "");
    box.Write(id, "connaissances/long.md", longText);
    box.Write(id, "connaissances/faq.txt", "Question : où est le funiculaire ?\n\nRéponse : à Lyon, près du film.");
    box.Write(id, "connaissances/sous/titres.srt", "1\n00:00:01,000 --> 00:00:02,000\nLe film commence.\n");
    testing::pandocWrite(box.root / id / "connaissances/guide.docx", "Tournage à **Lyon**, scène du film.", "docx");
    box.Write(marque, "connaissances/charte.md", "Le film respecte la charte de Lyon.");
    // A small budget makes entries leave and come back between searches.
    KnowledgeCache small(4096);
    // "film film" checks repeated words; "connaissances" and "srt" are matched through the paths.
    for (std::string_view q : {"film", "Lyon funiculaire", "tournage film film", "charte", "connaissances", "srt"}) {
        auto fresh = RankPassages(KnowledgeDocs(*box.store, id), q, 12);
        ASSERT_FALSE(fresh.empty()) << q;
        // In the second round the large cache can answer from its entries, while the small one has
        // to rebuild those it evicted.
        for (int round = 0; round < 2; ++round)
            for (KnowledgeCache* c : {&cache, &small}) {
                auto got = c->Search(*box.store, id, q, 12);
                ASSERT_EQ(got.size(), fresh.size()) << q;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].path, fresh[i].path) << q << " " << i;
                    EXPECT_EQ(got[i].text, fresh[i].text) << q << " " << i;
                    EXPECT_EQ(got[i].score, fresh[i].score) << q << " " << i;
                }
            }
    }
    EXPECT_LE(small.Usage().bytes, 4096u + 0) << "within its budget";
    // The same documents take more than 4096 bytes when nothing is evicted, which shows that the
    // small cache really had to drop some.
    EXPECT_GT(cache.Usage().bytes, 4096u);
}

// The platform's converter, counting its runs and how many run at once.
class CountingConverter : public DocumentConverter {
  public:
    // Called from several searches at once and const in the base class, hence the counters are
    // atomic and mutable.
    std::optional<std::string> Convert(const fs::path& file, std::string_view ext) const override {
        ++calls;
        int now = ++running;
        // Raises peak to now unless it is already as high. A failed exchange reloads seen: with
        // now = 2, if another thread has just stored 3, seen becomes 3 and the loop stops without
        // lowering it.
        for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {}
        auto text = DefaultConverter().Convert(file, ext);
        --running;
        return text;
    }
    mutable std::atomic<int> calls = 0, running = 0, peak = 0;
};

// A small DOCX that unpacks to 20 MB of XML, searched three times at once: converted once, under
// the memory bound (so it fails instead of taking gigabytes), and the failure is not kept as the
// document's text; the other documents are unaffected.
TEST_F(Knowledge, AConversionBombIsConvertedOnceAndItsFailureNotCached) {
    std::string id = project("Film");
    fs::path k = box.root / id / "connaissances";
    testing::conversionBomb(k / "bombe.docx");
    testing::pandocWrite(k / "guide.docx", "Le zeppelin du guide.", "docx");
    box.Write(id, "connaissances/notes.md", "Un zeppelin dans les notes.");
    // Declared before the cache, which keeps a reference to it, so that it is destroyed after the
    // cache.
    CountingConverter counting;
    KnowledgeCache shared(KnowledgeCache::kDefaultBudget, counting);

    // Sized before the threads start: each search writes to its own element, and the vector must
    // not grow while they hold references to it.
    std::vector<std::vector<Passage>> found(3);
    {
        // A jthread joins in its destructor, so the closing brace of this block waits for the
        // three searches before found is read.
        std::vector<std::jthread> searches;
        for (auto& f : found) searches.emplace_back([&] { f = shared.Search(*box.store, id, "zeppelin bombe", 10); });
    }
    for (auto& f : found) {
        std::set<std::pair<std::string, std::string>> got;
        for (auto& p : f) got.insert({p.path, p.text});
        EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                           {"connaissances/bombe.docx", "bombe"},
                           {"connaissances/guide.docx", "Le zeppelin du guide."},
                           {"connaissances/notes.md", "Un zeppelin dans les notes."}}))
            << "the bomb is found by its name only";
    }
    EXPECT_EQ(counting.calls, 2) << "the bomb and the guide, each converted once";
    // The stamp is part of what determines the conversion cache file, so the document's current
    // one is needed to look for it.
    auto stamp = StampOf(k / "bombe.docx");
    ASSERT_TRUE(stamp);
    EXPECT_FALSE(fs::exists(ConversionCacheFile(box.root / id, k / "bombe.docx", *stamp))) << "no failure on disk";
    EXPECT_TRUE(fs::exists(ConversionCacheFile(box.root / id, k / "guide.docx", *StampOf(k / "guide.docx"))));

    // The next search does not try the bomb again at once...
    EXPECT_EQ(shared.Search(*box.store, id, "bombe", 10).size(), 1u);
    EXPECT_EQ(counting.calls, 2);
    // ...and a document that changed into a sound one is converted (its old failure is not its text).
    testing::pandocWrite(k / "bombe.docx", "Plus de bombe ici, un zeppelin.", "docx");
    auto after = shared.Search(*box.store, id, "bombe", 10);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "Plus de bombe ici, un zeppelin.");
    // The rewritten file no longer matches the remembered failure, so it costs one more
    // conversion; the guide is not converted again.
    EXPECT_EQ(counting.calls, 3);
}

TEST_F(Knowledge, ConcurrentSearchesShareTheCache) {
    std::string id = project("Film");
    for (int i = 0; i < 8; ++i)
        box.Write(id, "connaissances/doc" + std::to_string(i) + ".md", "zeppelin numero " + std::to_string(i));
    testing::pandocWrite(box.root / id / "connaissances/guide.docx", "Le zeppelin du guide.", "docx");
    // Threads only count mismatches here; the total is checked once they have all joined.
    std::atomic<int> wrong = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // Nine hits are the eight notes and the guide, under the limit of 10, so a
                // document missing from even one search is noticed.
                for (int i = 0; i < 25; ++i)
                    if (search(id, "zeppelin").size() != 9) ++wrong;
            });
        // Meanwhile one document keeps being replaced (by rename from a hidden name, so no search
        // sees it half written) without losing its word.
        fs::path k = box.root / id / "connaissances";
        // The run of x makes each version longer than the one before, so the cache sees a new size
        // even when two replacements carry the same modification time. The temporary name starts
        // with a dot, which keeps it out of the listing.
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(ReplaceFile(k / ".doc0.tmp", k / "doc0.md",
                                    "zeppelin version " + std::to_string(i) + std::string(i, 'x'), 0644));
    }
    EXPECT_EQ(wrong, 0);
    // The 25 replacements of doc0.md must each take the place of the old entry and not add one
    // beside it.
    EXPECT_EQ(cache.Usage().entries, 9u);
}

}  // namespace
}  // namespace studio

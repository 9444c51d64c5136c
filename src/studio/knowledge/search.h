#pragma once
// Ranked search of a project's knowledge documents: BM25 over the documents' chunks, the words of
// a document's path counting in each of its chunks.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"
#include "studio/knowledge/documents.h"

namespace studio {

class Projects;
class DocumentConverter;

struct Passage {
    std::string path;
    std::string text;
    double score = 0;  // to two decimals
};

inline constexpr int kDefaultPassages = 6;
// The longest query the endpoint and the tool accept (a search costs its distinct words, and
// no real question comes near this).
inline constexpr size_t kMaxQueryBytes = 32768;

// "LIMIT_EXCEEDED:<field> (at most 32768)" for a longer query.
Result<> CheckQuery(std::string_view query, std::string_view field);
inline constexpr int kMaxPassages = 12;

// The limit rule: 1 to kMaxPassages as given, anything else kDefaultPassages.
int PassageLimit(int limit);

// The best passages of the documents for the query, best first, at most PassageLimit(limit).
std::vector<Passage> RankPassages(const std::vector<KbDoc>& docs, std::string_view query, int limit);

// Keeps each document's tokenised chunks between searches, so that a search re-reads nothing that
// has not changed. An entry is used while the document's path, size and modification time (and,
// for a converted one, its conversion cache file's) are as they were; documents that changed or
// went away drop out at the next search of their folder, and the least recently used ones when the
// entries pass the memory budget. Results are those of RankPassages over KnowledgeDocs.
class KnowledgeCache {
  public:
    static constexpr size_t kDefaultBudget = size_t{256} << 20;
    explicit KnowledgeCache(size_t budgetBytes = kDefaultBudget);
    KnowledgeCache(size_t budgetBytes, const DocumentConverter& converter);
    ~KnowledgeCache();
    KnowledgeCache(const KnowledgeCache&) = delete;
    KnowledgeCache& operator=(const KnowledgeCache&) = delete;

    std::vector<Passage> Search(const Projects& projects, std::string_view id, std::string_view query, int limit);

    struct Stats {
        size_t entries = 0;
        size_t bytes = 0;    // estimated memory of the entries
        uint64_t built = 0;  // documents read and tokenised since the start
    };
    Stats Usage() const;

    struct Entry;

  private:
    // The cached entry while it is still valid, else null.
    std::shared_ptr<const Entry> cached(const KnowledgeFile& f);
    std::shared_ptr<const Entry> build(const KnowledgeFile& f);
    void insert(const std::string& folder, std::shared_ptr<const Entry> e);
    void evict();

    size_t budget_;
    const DocumentConverter& converter_;
    mutable std::mutex mu_;  // guards everything below
    // By "connaissances" folder and shown prefix, then by document.
    std::map<std::string, std::map<std::string, std::shared_ptr<const Entry>>> folders_;
    uint64_t tick_ = 0;  // the search count, for the least recently used
    size_t bytes_ = 0;
    uint64_t built_ = 0;
};

// The passages of the project's knowledge for the query, through the process's cache.
std::vector<Passage> SearchKnowledge(const Projects& projects, std::string_view id, std::string_view query, int limit);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Passage> = std::tuple{
    studio::json::field("path", &studio::Passage::path),
    studio::json::field("text", &studio::Passage::text),
    studio::json::field("score", &studio::Passage::score),
};

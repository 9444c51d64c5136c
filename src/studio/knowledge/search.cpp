#include "studio/knowledge/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "studio/core/codes.h"
#include "studio/knowledge/converter.h"
#include "studio/knowledge/tokens.h"

namespace studio {
namespace fs = std::filesystem;

struct Posting {
    uint32_t unit;  // index of the chunk in its document
    uint32_t tf;    // occurrences of the token in it
};

struct KnowledgeCache::Entry {
    std::string key;  // the walked file and its shown path
    FileStamp stamp;
    std::optional<FileStamp> cacheStamp;  // of the conversion cache file it was read from
    std::string shown;
    std::vector<std::string> chunks;
    std::vector<uint32_t> lengths;  // token count of each unit
    uint64_t tokens = 0;            // of all its units
    std::unordered_map<std::string, std::vector<Posting>> postings;
    size_t bytes = 0;
    mutable uint64_t lastUse = 0;  // written under the cache's lock only
};

namespace {

using Entry = KnowledgeCache::Entry;

constexpr size_t kBuildThreads = 4;

// Every unit's tokens are those of the document's path, a blank and the chunk.
void index(Entry& e) {
    e.lengths.reserve(e.chunks.size());
    e.bytes = sizeof(Entry) + e.key.size() + e.shown.size();
    std::unordered_map<std::string, uint32_t> tf;
    for (size_t u = 0; u < e.chunks.size(); ++u) {
        auto tokens = NormTokens(e.shown + " " + e.chunks[u]);
        e.lengths.push_back(static_cast<uint32_t>(tokens.size()));
        e.tokens += tokens.size();
        e.bytes += e.chunks[u].size() + sizeof(std::string) + sizeof(uint32_t);
        tf.clear();
        for (auto& t : tokens) ++tf[std::move(t)];
        for (auto& [t, n] : tf) {
            auto [it, fresh] = e.postings.try_emplace(t);
            if (fresh) e.bytes += t.size() + 64;  // node, key and list header
            it->second.push_back({static_cast<uint32_t>(u), n});
            e.bytes += sizeof(Posting);
        }
    }
}

bool isConverted(const fs::path& file) {
    DocKind k = KindOfDocument(file.filename().string());
    return k == DocKind::Converted || k == DocKind::Pdf;
}

std::vector<Passage> rank(const std::vector<std::shared_ptr<const Entry>>& entries,
                          const std::vector<std::string>& query, int limit) {
    std::vector<size_t> offsets;
    size_t units = 0;
    uint64_t tokens = 0;
    for (const auto& e : entries) {
        offsets.push_back(units);
        units += e->chunks.size();
        tokens += e->tokens;
    }
    if (units == 0) return {};
    const double n = static_cast<double>(units);
    const double avgdl = static_cast<double>(tokens) / n;
    std::vector<double> score(units, 0.0);
    // Each distinct query token once, weighed by its count, in the order of first appearance: a
    // token repeated c times adds c times its term, so a long query costs its distinct words, not
    // its length.
    std::vector<std::pair<const std::string*, uint32_t>> distinct;
    {
        std::unordered_map<std::string_view, size_t> at;
        for (const auto& t : query) {
            auto [it, fresh] = at.try_emplace(t, distinct.size());
            if (fresh) distinct.emplace_back(&t, 0);
            ++distinct[it->second].second;
        }
    }
    for (const auto& [t, count] : distinct) {
        std::vector<const std::vector<Posting>*> lists(entries.size(), nullptr);
        size_t df = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (auto it = entries[i]->postings.find(*t); it != entries[i]->postings.end()) {
                lists[i] = &it->second;
                df += it->second.size();
            }
        if (df == 0) continue;
        const double d = static_cast<double>(df);
        const double weight = std::log(1 + (n - d + 0.5) / (d + 0.5)) * count;  // idf × count
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!lists[i]) continue;
            for (const Posting& p : *lists[i]) {
                const double tf = p.tf;
                const double len = entries[i]->lengths[p.unit];
                score[offsets[i] + p.unit] +=
                    weight * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * len / avgdl));  // k1 = 1.2, b = 0.75
            }
        }
    }
    // Rank (rounded score, unit) pairs and copy out only the passages kept: a common word may
    // match most of the thousands of chunks. Ties keep the documents' order.
    struct Hit {
        double score;
        size_t unit;
    };
    std::vector<Hit> hits;
    for (size_t u = 0; u < units; ++u)
        if (score[u] > 0) hits.push_back({std::round(score[u] * 100) / 100, u});
    size_t keep = std::min(hits.size(), static_cast<size_t>(PassageLimit(limit)));
    std::partial_sort(
        hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
        [](const Hit& a, const Hit& b) { return a.score > b.score || (a.score == b.score && a.unit < b.unit); });
    std::vector<Passage> out;
    out.reserve(keep);
    for (size_t k = 0; k < keep; ++k) {
        size_t i =
            static_cast<size_t>(std::upper_bound(offsets.begin(), offsets.end(), hits[k].unit) - offsets.begin()) - 1;
        out.push_back({entries[i]->shown, entries[i]->chunks[hits[k].unit - offsets[i]], hits[k].score});
    }
    return out;
}

std::string folderKey(const fs::path& root, std::string_view prefix) {
    return root.string() + '\n' + std::string(prefix);
}

}  // namespace

Result<> CheckQuery(std::string_view query, std::string_view field) {
    if (query.size() > kMaxQueryBytes) return Failf(codes::kLimitExceeded, "{} (at most {})", field, kMaxQueryBytes);
    return {};
}

int PassageLimit(int limit) { return limit >= 1 && limit <= kMaxPassages ? limit : kDefaultPassages; }

std::vector<Passage> RankPassages(const std::vector<KbDoc>& docs, std::string_view query, int limit) {
    auto q = NormTokens(query);
    if (q.empty()) return {};
    std::vector<std::shared_ptr<const Entry>> entries;
    for (const auto& d : docs) {
        auto e = std::make_shared<Entry>();
        e->shown = d.path;
        e->chunks = d.chunks;
        index(*e);
        entries.push_back(std::move(e));
    }
    return rank(entries, q, limit);
}

KnowledgeCache::KnowledgeCache(size_t budgetBytes) : KnowledgeCache(budgetBytes, DefaultConverter()) {}
KnowledgeCache::KnowledgeCache(size_t budgetBytes, const DocumentConverter& converter)
    : budget_(budgetBytes), converter_(converter) {}
KnowledgeCache::~KnowledgeCache() = default;

KnowledgeCache::Stats KnowledgeCache::Usage() const {
    std::lock_guard lock(mu_);
    Stats s{.bytes = bytes_, .built = built_};
    for (const auto& [k, docs] : folders_) s.entries += docs.size();
    return s;
}

std::shared_ptr<const Entry> KnowledgeCache::cached(const KnowledgeFile& f) {
    std::optional<FileStamp> cacheStamp;
    if (isConverted(f.file)) {
        // A converted document's text is its conversion cache file: if that is removed or
        // rewritten, the text may differ although the document did not change.
        cacheStamp = StampOf(ConversionCacheFile(f.folder, f.file, f.stamp));
        if (!cacheStamp) return nullptr;
    }
    std::lock_guard lock(mu_);
    auto fit = folders_.find(folderKey(f.root, f.prefix));
    if (fit == folders_.end()) return nullptr;
    auto it = fit->second.find(f.file.string() + '\n' + f.shown);
    if (it == fit->second.end()) return nullptr;
    const Entry& e = *it->second;
    if (e.stamp != f.stamp || e.cacheStamp != cacheStamp) return nullptr;
    e.lastUse = tick_;
    return it->second;
}

// Read and tokenised without the lock: a conversion may take seconds.
std::shared_ptr<const Entry> KnowledgeCache::build(const KnowledgeFile& f) {
    auto e = std::make_shared<Entry>();
    e->key = f.file.string() + '\n' + f.shown;
    e->stamp = f.stamp;
    e->shown = f.shown;
    e->chunks = DocumentChunks(f, converter_);
    if (isConverted(f.file)) e->cacheStamp = StampOf(ConversionCacheFile(f.folder, f.file, f.stamp));
    index(*e);
    insert(folderKey(f.root, f.prefix), e);
    return e;
}

void KnowledgeCache::insert(const std::string& folder, std::shared_ptr<const Entry> e) {
    std::lock_guard lock(mu_);
    ++built_;
    e->lastUse = tick_;
    auto& slot = folders_[folder][e->key];
    if (slot) bytes_ -= slot->bytes;
    bytes_ += e->bytes;
    slot = std::move(e);
    evict();
}

// Called with the lock held. Entries in use by a running search stay alive through its references.
void KnowledgeCache::evict() {
    while (bytes_ > budget_) {
        std::map<std::string, std::shared_ptr<const Entry>>* oldestFolder = nullptr;
        std::map<std::string, std::shared_ptr<const Entry>>::iterator oldest;
        for (auto& [k, docs] : folders_)
            for (auto it = docs.begin(); it != docs.end(); ++it)
                if (!oldestFolder || it->second->lastUse < oldest->second->lastUse) oldestFolder = &docs, oldest = it;
        if (!oldestFolder) return;
        bytes_ -= oldest->second->bytes;
        oldestFolder->erase(oldest);
    }
}

std::vector<Passage> KnowledgeCache::Search(const Projects& projects, std::string_view id, std::string_view query,
                                            int limit) {
    auto q = NormTokens(query);
    if (q.empty()) return {};
    {
        std::lock_guard lock(mu_);
        ++tick_;
    }
    std::vector<std::pair<fs::path, std::string>> roots;
    auto files = ListKnowledgeFiles(projects, id, &roots);
    std::vector<std::shared_ptr<const Entry>> entries(files.size());
    std::vector<size_t> missing;
    for (size_t i = 0; i < files.size(); ++i)
        if (!(entries[i] = cached(files[i]))) missing.push_back(i);
    // Documents to read are shared among a few threads of this search: the first search of a
    // project mostly waits for its converters, which can run side by side.
    std::atomic<size_t> next = 0;
    std::mutex failMu;
    std::exception_ptr failure;  // a fault in a helper is raised on the caller's thread
    auto work = [&] {
        try {
            for (size_t j; (j = next.fetch_add(1)) < missing.size();) entries[missing[j]] = build(files[missing[j]]);
        } catch (...) {
            std::lock_guard lock(failMu);
            if (!failure) failure = std::current_exception();
            next = missing.size();
        }
    };
    {
        size_t helpers = std::min<size_t>(missing.size() / 2, kBuildThreads - 1);
        std::vector<std::jthread> pool;
        for (size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
    {
        // What the walk did not see any more (removed, renamed, or now refused) drops out.
        std::lock_guard lock(mu_);
        std::set<std::string_view> seen;
        for (const auto& e : entries) seen.insert(e->key);
        for (const auto& [root, prefix] : roots) {
            auto fit = folders_.find(folderKey(root, prefix));
            if (fit == folders_.end()) continue;
            auto& docs = fit->second;
            for (auto it = docs.begin(); it != docs.end();)
                if (!seen.contains(it->first)) bytes_ -= it->second->bytes, it = docs.erase(it);
                else ++it;
            if (docs.empty()) folders_.erase(fit);
        }
    }
    return rank(entries, q, limit);
}

std::vector<Passage> SearchKnowledge(const Projects& projects, std::string_view id, std::string_view query, int limit) {
    static KnowledgeCache cache;
    return cache.Search(projects, id, query, limit);
}

}  // namespace studio

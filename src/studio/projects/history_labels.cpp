// What a change did, said in a few words of the interface's language.
#include <fmt/format.h>

#include "studio/projects/history.h"

namespace studio {
namespace {

struct Kind {
    std::string_view kind;
    bool order;  // the list's order (or the whole list) rather than one of its items
};

// Sorts a key into the kind its label speaks of: "shots" and "shots[]" give shot with `order` set,
// "shots/s1" gives shot without it, "montage.fps" gives montage. The kinds are views of literals,
// so callers may keep them after the key is gone.
Kind kindOf(std::string_view key) {
    struct List {
        std::string_view prefix, kind;
    };
    static constexpr List lists[] = {{"shots", "shot"},
                                     {"characters", "character"},
                                     {"sets", "set"},
                                     {"montage.clips", "clip"},
                                     {"montage.audio", "audio"}};
    // The lists are tried before the "montage." prefix below, or "montage.clips/c1" would count as
    // a montage setting. A key that only begins like a list name falls through to the later tests.
    for (auto& l : lists) {
        if (!key.starts_with(l.prefix)) continue;
        std::string_view rest = key.substr(l.prefix.size());
        if (rest.empty() || rest == "[]") return {l.kind, true};
        if (rest.starts_with('/')) return {l.kind};
    }
    if (key.starts_with("media/")) return {"media"};
    if (key.starts_with("montage.")) return {"montage"};
    if (key == "name" || key == "description" || key == "style" || key == "negative" || key == "physicsRule")
        return {"bible"};
    return {"project"};
}

// The name shown between quotes. Media use their path, the key without the six characters of
// "media/". Others take it from the new JSON, or from the old one when the item was deleted.
std::string nameOf(const ItemChange& c, std::string_view kind) {
    if (kind == "media") return c.key.substr(6);
    auto v = json::Parse(c.after ? *c.after : c.before ? *c.before : std::string("null"));
    if (!v) return {};
    // The first non-empty string wins, so a shot without a name falls back to a later field, at
    // worst its ID. An empty result makes SummaryLabel leave the quotes out.
    for (auto key : {"name", "path", "shotId", "id"})
        if (auto f = v->Find(key); f && f->IsString() && !f->Str().empty()) return f->Str();
    return {};
}

// An absent or unreadable shot counts as zero takes.
size_t takesOf(const std::optional<std::string>& shot) {
    if (!shot) return 0;
    auto v = json::Parse(*shot);
    return v ? (*v)["takes"].Size() : 0;
}

// `one` opens a sentence and is capitalized; `many` follows a number, as in "3 plans", and goes
// through capitalized() when it opens one.
struct Words {
    std::string_view one, many;  // "Plan", "plans"
};

Words wordsFr(std::string_view kind) {
    if (kind == "shot") return {"Plan", "plans"};
    if (kind == "character") return {"Personnage", "personnages"};
    if (kind == "set") return {"Décor", "décors"};
    if (kind == "clip") return {"Clip", "clips"};
    if (kind == "audio") return {"Clip audio", "clips audio"};
    if (kind == "media") return {"Média", "médias"};
    return {"Élément", "éléments"};
}

Words wordsEn(std::string_view kind) {
    if (kind == "shot") return {"Shot", "shots"};
    if (kind == "character") return {"Character", "characters"};
    if (kind == "set") return {"Set", "sets"};
    if (kind == "clip") return {"Clip", "clips"};
    if (kind == "audio") return {"Audio clip", "audio clips"};
    if (kind == "media") return {"Media", "media"};
    return {"Item", "items"};
}

// The forms are masculine, as are all the nouns in wordsFr; a feminine noun there would need its
// own agreement. Reordering concerns a list, hence the plural alone.
std::string_view participleFr(std::string_view op, bool plural) {
    if (op == "add") return plural ? "ajoutés" : "ajouté";
    if (op == "delete") return plural ? "supprimés" : "supprimé";
    if (op == "reorder") return "réordonnés";
    return plural ? "modifiés" : "modifié";
}

// English participles do not agree in number, so unlike participleFr this needs no plural flag.
// Other operations read as "edited".
std::string_view participleEn(std::string_view op) {
    if (op == "add") return "added";
    if (op == "delete") return "deleted";
    if (op == "reorder") return "reordered";
    return "edited";
}

// "Plans réordonnés": the plural noun opens the sentence.
std::string capitalized(std::string_view s) {
    // Changes an ASCII first letter only. That covers the list kinds, whose plurals begin with one
    // in both languages.
    std::string out(s);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Other kinds, the empty one included, are the studio itself.
std::string actorName(std::string_view kind, bool en) {
    if (kind == "interface") return "Interface";
    if (kind == "assistant") return "Assistant";
    if (kind == "mcp") return "MCP";
    if (kind == "job") return en ? "Job" : "Tâche";
    return "Studio";
}

}  // namespace

// Separates changed elements from changed orders and lets the elements decide. Adding shot s3
// changes both "shots" and "shots/s3", yet the summary is one added shot; the order speaks only
// when nothing else changed.
ChangeSummary Summarize(const std::vector<ItemChange>& items) {
    std::vector<const ItemChange*> elems;
    std::string_view orderKind;
    bool orders = false, mixedOrders = false;
    for (auto& c : items) {
        Kind k = kindOf(c.key);
        if (!k.order) {
            elems.push_back(&c);
            continue;
        }
        // Set once two different lists were reordered; it matters only if no element changed.
        if (orders && orderKind != k.kind) mixedOrders = true;
        orders = true;
        orderKind = k.kind;
        // A whole list that changed counts as one edit of that list.
        if (c.key.ends_with("[]")) elems.push_back(&c);
    }
    if (elems.empty()) {
        if (!orders) return {.op = "modify", .kind = "project"};
        // Without elements, each item here is an order change, so the item count is the number of
        // reordered lists.
        if (mixedOrders) return {.op = "several", .count = static_cast<int>(items.size())};
        return {.op = "reorder", .kind = std::string(orderKind)};
    }
    auto opOf = [](const ItemChange& c) -> std::string_view {
        // A "[]" item may be absent on one side just because the list changed form, so it is not
        // read as an addition or a deletion.
        if (c.key.ends_with("[]")) return "modify";
        return !c.before ? "add" : !c.after ? "delete" : "modify";
    };
    const ItemChange& first = *elems.front();
    std::string_view kind = kindOf(first.key).kind;
    if (elems.size() == 1) {
        ChangeSummary out{.op = std::string(opOf(first)), .kind = std::string(kind)};
        // These kinds have fixed labels that quote no name.
        if (kind == "bible" || kind == "montage" || kind == "project") return out;
        out.name = nameOf(first, kind);
        if (kind == "shot" && out.op == "modify") {
            // A shot going from 2 takes to 3 reads as a take added, from 3 to 2 as one removed. An
            // equal number stays a plain edit.
            size_t was = takesOf(first.before), now = takesOf(first.after);
            if (now > was) out.op = "take";
            else if (now < was) out.op = "untake";
        }
        return out;
    }
    bool sameKind = true, sameOp = true;
    // Compares each element with the first, for kind and for operation; the two answers pick the
    // wording below.
    for (auto* c : elems) {
        sameKind = sameKind && kindOf(c->key).kind == kind;
        sameOp = sameOp && opOf(*c) == opOf(first);
    }
    if (!sameKind) {
        // The bible form saves its text fields and its lists at once: still one bible edit.
        bool bible = true;
        for (auto* c : elems) {
            auto k = kindOf(c->key).kind;
            bible = bible && (k == "bible" || k == "character" || k == "set");
        }
        if (bible) return {.op = "modify", .kind = "bible"};
        return {.op = "several", .count = static_cast<int>(elems.size())};
    }
    // Several fields of one of these are a single edit, so no count is given.
    if (kind == "bible" || kind == "montage" || kind == "project") return {.op = "modify", .kind = std::string(kind)};
    // Mixed operations on one kind fall back to "modify": one shot added and another deleted give
    // "2 shots edited".
    return {.op = std::string(sameOp ? opOf(first) : "modify"),
            .kind = std::string(kind),
            .count = static_cast<int>(elems.size())};
}

// Languages other than "en" get French. The tests go from special to general: operations with
// their own sentence first, then kinds with a fixed one, then the pattern of noun, name and
// participle.
std::string SummaryLabel(const ChangeSummary& w, std::string_view lang) {
    const bool en = lang == "en";
    if (w.op == "restore") return en ? fmt::format("Back to “{}”", w.name) : fmt::format("Retour à « {} »", w.name);
    if (w.op == "revert")
        return en ? fmt::format("Reverted “{}”", w.name) : fmt::format("Annulation de « {} »", w.name);
    if (w.op == "several") return en ? fmt::format("{} changes", w.count) : fmt::format("{} modifications", w.count);
    if (w.kind == "bible") return en ? "Bible edited" : "Bible modifiée";
    if (w.kind == "montage") return en ? "Montage edited" : "Montage modifié";
    if (w.kind == "project") return en ? "Project edited" : "Projet modifié";
    if (w.op == "take")
        return en ? fmt::format("Take added to shot “{}”", w.name)
                  : fmt::format("Prise ajoutée au plan « {} »", w.name);
    if (w.op == "untake")
        return en ? fmt::format("Take removed from shot “{}”", w.name)
                  : fmt::format("Prise retirée du plan « {} »", w.name);
    // The order of these tests matters: a reorder uses the plural without a number, a count above
    // one replaces the name, and only a single item with a name is quoted.
    if (en) {
        Words words = wordsEn(w.kind);
        if (w.op == "reorder") return fmt::format("{} {}", capitalized(words.many), participleEn(w.op));
        if (w.count > 1) return fmt::format("{} {} {}", w.count, words.many, participleEn(w.op));
        if (w.name.empty()) return fmt::format("{} {}", words.one, participleEn(w.op));
        if (w.kind == "media" && w.op == "modify") return fmt::format("Notes of “{}” edited", w.name);
        return fmt::format("{} “{}” {}", words.one, w.name, participleEn(w.op));
    }
    // The same sequence as in English, with the participle agreeing with the noun; a change to one
    // branch usually belongs in both.
    Words words = wordsFr(w.kind);
    if (w.op == "reorder") return fmt::format("{} {}", capitalized(words.many), participleFr(w.op, true));
    if (w.count > 1) return fmt::format("{} {} {}", w.count, words.many, participleFr(w.op, true));
    if (w.name.empty()) return fmt::format("{} {}", words.one, participleFr(w.op, false));
    if (w.kind == "media" && w.op == "modify") return fmt::format("Notes du média « {} » modifiées", w.name);
    return fmt::format("{} « {} » {}", words.one, w.name, participleFr(w.op, false));
}

// An entry may fold several records. If their summaries are all equal, one label stands for them
// all; otherwise it names the actor of the first record and the number of records, as in
// "Assistant: 3 changes". An entry without records has an empty label.
std::string EntryLabel(const HistoryEntry& e, std::string_view lang) {
    if (e.records.empty()) return {};
    bool same = true;
    // Compares whole summaries, so edits of two different shots count as different even though the
    // operation is the same.
    for (auto& r : e.records) same = same && r.what == e.records.front().what;
    if (same) return SummaryLabel(e.records.front().what, lang);
    const bool en = lang == "en";
    std::string who = actorName(e.records.front().actor.kind, en);
    return en ? fmt::format("{}: {} changes", who, e.records.size())
              : fmt::format("{} : {} modifications", who, e.records.size());
}

}  // namespace studio

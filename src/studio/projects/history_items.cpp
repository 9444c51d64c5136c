/*
 * Breaks a project into keyed JSON texts, finds which of them differ between two states, reads one
 * of them, and writes a set of them back. Scalar keys come from the JSON field tables, list keys
 * from the five lists in eachList, and media keys from the paths. The two DiffItems overloads must
 * agree on keys, texts and order, so a change to how ItemsOf cuts a project has to be made in the
 * record-comparing one too. SetItems works the other way: it rebuilds the lists first, then writes
 * media and scalars straight into the project, so an error return leaves the earlier writes in
 * place.
 */
#include "studio/projects/history_items.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "studio/core/codes.h"

namespace studio {
namespace {

constexpr std::string_view kMediaPrefix = "media/";

// Kept out of the items: identity, save time, the records of what happened outside the document,
// and the lists that are items one by one.
bool skipTop(std::string_view k) {
    return k == "id" || k == "updated" || k == "shares" || k == "backups" || k == "characters" || k == "sets" ||
           k == "shots" || k == "montage";
}
// These two lists go through eachList as "montage.clips" and "montage.audio"; the other montage
// fields are one item each.
bool skipMontage(std::string_view k) { return k == "clips" || k == "audio"; }

// Pairs each key prefix with its list, for reading or writing depending on whether P is const. The
// lists hold different types, so `f` must be generic. The record-comparing DiffItems names the
// same five lists itself, and the two must stay in step.
template <class P, class F>
void eachList(P& p, F&& f) {
    f(std::string_view("characters"), p.characters);
    f(std::string_view("sets"), p.sets);
    f(std::string_view("shots"), p.shots);
    f(std::string_view("montage.clips"), p.montage.clips);
    f(std::string_view("montage.audio"), p.montage.audio);
}

// Decides whether a list is split into one item per element. Sorting puts equal IDs side by side:
// s1, s2, s1 becomes s1, s1, s2 and fails. An empty list passes.
template <class T>
bool uniqueIds(const std::vector<T>& list) {
    std::vector<std::string_view> ids;
    ids.reserve(list.size());
    for (auto& e : list) {
        if (e.id.empty()) return false;
        ids.push_back(e.id);
    }
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

template <class T>
bool sameIds(const std::vector<T>& a, const std::vector<T>& b) {
    // With both ends given, lists of different lengths compare unequal instead of being read past
    // the end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const T& x, const T& y) { return x.id == y.id; });
}

// The order item's text, such as ["s1","s2"]; an empty list gives [], so it still has an order
// item.
template <class T>
std::string orderOf(const std::vector<T>& list) {
    std::vector<std::string_view> ids;
    ids.reserve(list.size());
    for (auto& e : list) ids.push_back(e.id);
    json::Writer w;
    w.BeginArray();
    for (auto id : ids) w.String(id);
    w.EndArray();
    return w.Take();
}

// A list yields either the single "name[]" item or an order item plus one per element, not a mix.
// The IDs are distinct by the second branch, so no emplace is dropped for a duplicate key.
template <class T>
void listItems(Items& out, std::string_view name, const std::vector<T>& list) {
    if (!uniqueIds(list)) {
        out.emplace(std::string(name) + "[]", json::Encode(list));
        return;
    }
    out.emplace(std::string(name), orderOf(list));
    for (auto& e : list) out.emplace(std::string(name) + "/" + e.id, json::Encode(e));
}

template <class M>
Result<> assign(M& member, const std::optional<std::string>& v) {
    // The reset comes first: an absent value leaves the member at its default, and a present one
    // is decoded over a fresh member rather than the old contents.
    member = M{};
    if (v) return json::DecodeInto(*v, member);
    return {};
}

// Sets the field of `rec` named `key`; false when it has none of that name.
template <class R>
Result<bool> setField(R& rec, std::string_view key, const std::optional<std::string>& v,
                      bool (*skip)(std::string_view)) {
    bool found = false;
    Result<> r;
    // The fields have different types, so a fold over the table replaces a loop. `found` ends the
    // matching after the first hit, which also keeps `r` from being overwritten. A skipped key
    // counts as not found.
    std::apply(
        [&](const auto&... f) {
            ((!found && !skip(f.key) && f.key == key ? (found = true, r = assign(rec.*(f.member), v)) : Result<>{}),
             ...);
        },
        json::fields<R>);
    if (!r) return std::unexpected(r.error());
    return found;
}

template <class R>
std::optional<std::string> getField(const R& rec, std::string_view key, bool (*skip)(std::string_view)) {
    std::optional<std::string> out;
    std::apply(
        [&](const auto&... f) {
            ((!out && !skip(f.key) && f.key == key ? void(out = json::Encode(rec.*(f.member))) : void()), ...);
        },
        json::fields<R>);
    return out;
}

// Expects a key that inList has accepted for `name`. It answers as ItemsOf would cut the list:
// "shots[]" has a value only while the IDs are not distinct, "shots" and "shots/s1" only while
// they are.
template <class T>
std::optional<std::string> listItem(const std::vector<T>& list, std::string_view name, std::string_view key) {
    bool perItem = uniqueIds(list);
    // The length alone is not enough: "shots/1" is as long as "shots[]".
    if (key.size() == name.size() + 2 && key.ends_with("[]"))
        return perItem ? std::nullopt : std::optional(json::Encode(list));
    if (!perItem) return std::nullopt;
    if (key.size() == name.size()) return orderOf(list);
    std::string_view id = key.substr(name.size() + 1);
    for (auto& e : list)
        if (e.id == id) return json::Encode(e);
    return std::nullopt;
}

// Whether `key` is one of the items of the list `name`.
bool inList(std::string_view key, std::string_view name) {
    // Looking at what follows the name keeps out a longer key that merely begins with it, such as
    // "shotsX".
    if (!key.starts_with(name)) return false;
    std::string_view rest = key.substr(name.size());
    return rest.empty() || rest == "[]" || rest.starts_with('/');
}

using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Applies to one list the values that belong to it. Editing in place handles plain replacements;
// otherwise the list is taken apart into a map by ID, the values are applied there, and the list
// is put together again from its order.
template <class T>
Result<> rebuild(std::vector<T>& list, std::string_view name, const Values& values) {
    const bool perItem = uniqueIds(list);
    // Most steps edit a few items in place: no need to take the list apart.
    bool inPlace = perItem;
    // In place needs a value for each key and the form "name/id". For "shots", the key "shots/s1"
    // qualifies; "shots" and "shots[]" do not, nor does a removal. The size test comes before the
    // index so that key[name.size()] stays in range.
    for (auto& [key, v] : values) inPlace = inPlace && v && key.size() > name.size() + 1 && key[name.size()] == '/';
    if (inPlace) {
        for (auto& [key, v] : values) {
            std::string_view id = std::string_view(key).substr(name.size() + 1);
            auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == id; });
            // Without an order item there is no place to put an element the list does not have.
            if (it == list.end()) return Failf(codes::kHistoryConflict, "{}", key);
            // Decoding into a fresh element leaves the old one whole if the text is bad.
            T e;
            TRY(json::DecodeInto(*v, e));
            *it = std::move(e);
        }
        return {};
    }
    // Just one of `whole` and `order` starts out set, matching how the list is cut now. Both are
    // taken before the elements are moved out of the list below.
    std::optional<std::string> whole = perItem ? std::nullopt : std::optional(json::Encode(list));
    std::optional<std::string> order = perItem ? std::optional(orderOf(list)) : std::nullopt;
    std::map<std::string, T, std::less<>> elems;
    if (perItem)
        for (auto& e : list) elems.emplace(e.id, std::move(e));
    // Values may switch the list from one form to the other. Going from whole to per item,
    // "shots[]" comes absent and clears `whole`, "shots" sets the order, and each "shots/<id>"
    // fills the map.
    for (auto& [key, v] : values) {
        std::string_view rest = std::string_view(key).substr(name.size());
        if (rest.empty()) order = v;
        else if (rest == "[]") whole = v;
        else if (!v) elems.erase(std::string(rest.substr(1)));
        else {
            T e;
            TRY(json::DecodeInto(*v, e));
            elems.insert_or_assign(std::string(rest.substr(1)), std::move(e));
        }
    }
    list.clear();
    if (whole) return json::DecodeInto(*whole, list);
    // No order and no elements means an empty list; elements without an order cannot be placed.
    if (!order) return elems.empty() ? Result<>{} : Failf(codes::kHistoryConflict, "{}", name);
    std::vector<std::string> ids;
    TRY(json::DecodeInto(*order, ids));
    // Each element is taken out of the map as it is placed, so an ID that the order names twice
    // fails on its second lookup, just like an unknown one.
    for (auto& id : ids) {
        auto it = elems.find(id);
        if (it == elems.end()) return Failf(codes::kHistoryConflict, "{}/{}", name, id);
        list.push_back(std::move(it->second));
        elems.erase(it);
    }
    // An element that the order leaves out would be lost without a trace.
    if (!elems.empty()) return Failf(codes::kHistoryConflict, "{}/{}", name, elems.begin()->first);
    return {};
}

using Changes = std::vector<ItemChange>;

// One item on both sides: encoded only when the records may differ, kept only when the texts do.
template <class T>
void diffItem(Changes& out, std::string key, const T& before, const T& after) {
    if (json::Same(before, after)) return;
    std::string b = json::Encode(before), a = json::Encode(after);
    if (b != a) out.push_back({std::move(key), std::move(b), std::move(a)});
}

template <class T>
void diffList(Changes& out, std::string_view name, const std::vector<T>& before, const std::vector<T>& after) {
    const bool positional = sameIds(before, after);  // most edits leave the list's order alone
    const bool perItem = uniqueIds(after);
    // When the IDs match position by position, the check on `after` holds for `before` too;
    // otherwise both need their own.
    if (!perItem || (!positional && !uniqueIds(before))) {
        // A list that is (or was) one item of its own: its items as ItemsOf makes them.
        Items b, a;
        listItems(b, name, before);
        listItems(a, name, after);
        for (auto& c : DiffItems(b, a)) out.push_back(std::move(c));
        return;
    }
    const std::string prefix = std::string(name) + "/";
    // The order is unchanged, so no order item is emitted and elements pair up by index.
    if (positional) {
        for (size_t i = 0; i < after.size(); ++i) diffItem(out, prefix + after[i].id, before[i], after[i]);
        return;
    }
    // Lists from [s1, s2] to [s2, s3] give an order change, a comparison of s2, an addition of s3
    // and a removal of s1. The order texts are known to differ here, so they are not compared.
    out.push_back({std::string(name), orderOf(before), orderOf(after)});
    std::unordered_map<std::string_view, const T*> was;
    was.reserve(before.size());
    for (auto& e : before) was.emplace(e.id, &e);
    for (auto& e : after) {
        auto it = was.find(e.id);
        if (it == was.end()) {
            out.push_back({prefix + e.id, std::nullopt, json::Encode(e)});
            continue;
        }
        diffItem(out, prefix + e.id, *it->second, e);
        was.erase(it);
    }
    // What is left in `was` has no counterpart in `after`. It comes out in hash order, which the
    // final sort in DiffItems puts right.
    for (auto& [id, e] : was) out.push_back({prefix + std::string(id), json::Encode(*e), std::nullopt});
}

}  // namespace

// The old media come from `beforeMedia` and the new from `after.media`.
std::vector<ItemChange> DiffItems(const Project& before, const MediaMap& beforeMedia, const Project& after) {
    Changes out;
    std::apply(
        [&](const auto&... f) {
            ((skipTop(f.key) ? void() : diffItem(out, std::string(f.key), before.*(f.member), after.*(f.member))), ...);
        },
        json::fields<Project>);
    std::apply(
        [&](const auto&... f) {
            ((skipMontage(f.key) ? void()
                                 : diffItem(out, "montage." + std::string(f.key), before.montage.*(f.member),
                                            after.montage.*(f.member))),
             ...);
        },
        json::fields<Montage>);
    diffList(out, "characters", before.characters, after.characters);
    diffList(out, "sets", before.sets, after.sets);
    diffList(out, "shots", before.shots, after.shots);
    diffList(out, "montage.clips", before.montage.clips, after.montage.clips);
    diffList(out, "montage.audio", before.montage.audio, after.montage.audio);
    const std::string media(kMediaPrefix);
    // Walks both maps side by side and relies on ascending path order: the smaller path exists on
    // one side only, equal paths are compared.
    auto b = beforeMedia.begin(), a = after.media.begin();
    while (b != beforeMedia.end() || a != after.media.end()) {
        if (a == after.media.end() || (b != beforeMedia.end() && b->first < a->first)) {
            out.push_back({media + b->first, json::Encode(b->second), std::nullopt});
            ++b;
        } else if (b == beforeMedia.end() || a->first < b->first) {
            out.push_back({media + a->first, std::nullopt, json::Encode(a->second)});
            ++a;
        } else {
            diffItem(out, media + a->first, b->second, a->second);
            ++b, ++a;
        }
    }
    // Fields arrive in table order and lists after them; sorting by key gives the order that the
    // Items map has by itself.
    std::sort(out.begin(), out.end(), [](const ItemChange& x, const ItemChange& y) { return x.key < y.key; });
    return out;
}

Items ItemsOf(const Project& p) {
    Items out;
    std::apply(
        [&](const auto&... f) {
            ((skipTop(f.key) ? void() : void(out.emplace(std::string(f.key), json::Encode(p.*(f.member))))), ...);
        },
        json::fields<Project>);
    std::apply(
        [&](const auto&... f) {
            ((skipMontage(f.key)
                  ? void()
                  : void(out.emplace("montage." + std::string(f.key), json::Encode(p.montage.*(f.member))))),
             ...);
        },
        json::fields<Montage>);
    eachList(p, [&](std::string_view name, const auto& list) { listItems(out, name, list); });
    for (auto& [path, meta] : p.media) out.emplace(std::string(kMediaPrefix) + path, json::Encode(meta));
    return out;
}

// A merge of two sorted maps. Keys {a, b} against {b, c} give a removed, b compared and c added.
std::vector<ItemChange> DiffItems(const Items& before, const Items& after) {
    std::vector<ItemChange> out;
    auto b = before.begin(), a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            out.push_back({b->first, b->second, std::nullopt});
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            out.push_back({a->first, std::nullopt, a->second});
            ++a;
        } else {
            if (b->second != a->second) out.push_back({b->first, b->second, a->second});
            ++b, ++a;
        }
    }
    return out;
}

std::optional<std::string> ItemOf(const Project& p, std::string_view key) {
    if (key.starts_with(kMediaPrefix)) {
        auto it = p.media.find(std::string(key.substr(kMediaPrefix.size())));
        if (it == p.media.end()) return std::nullopt;
        return json::Encode(it->second);
    }
    std::optional<std::string> out;
    bool listed = false;
    eachList(p, [&](std::string_view name, const auto& list) {
        // The first matching list answers; the name check keeps the others out.
        if (listed || !inList(key, name)) return;
        listed = true;
        out = listItem(list, name, key);
    });
    // Returned even when empty. A missing "montage.clips/c1" must not go on to the montage fields,
    // whose prefix it shares.
    if (listed) return out;
    // 8 is the length of "montage.".
    if (key.starts_with("montage.")) return getField(p.montage, key.substr(8), skipMontage);
    return getField(p, key, skipTop);
}

// Lists take all their values in one go, because an order item can only be checked against the
// elements added and removed with it. An absent value removes a media entry or an element, and
// puts a scalar back to its default.
Result<> SetItems(Project& p, const Values& values) {
    Result<> r;
    eachList(p, [&](std::string_view name, auto& list) {
        // After one list has failed, the remaining ones are left alone.
        if (!r) return;
        Values mine;
        for (auto& v : values)
            if (inList(v.first, name)) mine.push_back(v);
        if (!mine.empty()) r = rebuild(list, name, mine);
    });
    TRY(r);
    for (auto& [key, v] : values) {
        std::string_view k = key;
        if (k.starts_with(kMediaPrefix)) {
            std::string path(k.substr(kMediaPrefix.size()));
            if (!v) {
                p.media.erase(path);
                continue;
            }
            MediaMeta meta;
            TRY(json::DecodeInto(*v, meta));
            p.media.insert_or_assign(std::move(path), std::move(meta));
            continue;
        }
        // The first pass has dealt with list keys; here they would fail as unknown fields.
        bool listed = false;
        eachList(p, [&](std::string_view name, const auto&) { listed = listed || inList(k, name); });
        if (listed) continue;
        bool found = k.starts_with("montage.") ? TRY(setField(p.montage, k.substr(8), v, skipMontage))
                                               : TRY(setField(p, k, v, skipTop));
        // Reached by a key with no field of that name and by one that skipTop holds back, such as
        // "shares".
        if (!found) return Failf(codes::kHistoryConflict, "{}", k);
    }
    return {};
}

}  // namespace studio

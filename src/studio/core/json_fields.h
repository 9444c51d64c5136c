#pragma once
// Records declare their JSON form once, as a table of fields; one encoder and one decoder read it.
//
//   template <> inline constexpr auto json::fields<Take> = std::tuple{
//       json::field("id", &Take::id),
//       json::field("note", &Take::note, json::omitEmpty),
//   };
//
// Encoding writes keys in table order, maps in ascending byte order, empty lists as [] (or null
// with nullEmpty). Decoding matches keys exactly first, then without regard to letter case,
// ignores unknown keys, keeps going after a value of the wrong type and reports the first one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/json.h"
#include "studio/core/strings.h"
#include "studio/core/time.h"

namespace studio::json {

enum Flags : unsigned {
    none = 0,
    omitEmpty = 1,  // left out when empty, false, zero or unset
    nullEmpty = 2,  // an empty list or map is written as null
};

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
    unsigned flags;
    // Decoding only: reads the value its own way instead of by the rules below (a table of
    // loosely typed inputs); it is given every value present, null included, and reports nothing.
    void (*read)(const Value&, M&);
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = none,
                            std::type_identity_t<void (*)(const Value&, M&)> read = nullptr) {
    return {key, member, flags, read};
}

struct NotARecord {};
template <class T>
inline constexpr NotARecord fields{};

template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(fields<T>)>, NotARecord>;

template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {
    using elem = T;
};
template <class T>
struct isMap : std::false_type {};
template <class T>
struct isMap<std::map<std::string, T>> : std::true_type {
    using elem = T;
};
template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {
    using elem = T;
};

template <class T>
bool IsEmpty(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == 0;
    else if constexpr (std::is_same_v<T, Time>) return v.IsZero();
    else if constexpr (std::is_same_v<T, Value>) return v.IsNull();
    else if constexpr (isVector<T>::value || isMap<T>::value) return v.empty();
    else if constexpr (isOptional<T>::value) return !v.has_value();
    else return false;  // records are never empty
}

template <class T>
void EncodeValue(Writer& w, const T& v, unsigned flags = none) {
    if constexpr (std::is_same_v<T, std::string>) w.String(v);
    else if constexpr (std::is_same_v<T, bool>) w.Boolean(v);
    else if constexpr (std::is_floating_point_v<T>) w.Number(static_cast<double>(v));
    else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) w.UnsignedInteger(v);
    else if constexpr (std::is_integral_v<T>) w.Integer(static_cast<int64_t>(v));
    else if constexpr (std::is_same_v<T, Time>)
        w.PlainString(Time::kFormatMost, [&](char* at) { return v.FormatTo(at); });
    else if constexpr (std::is_same_v<T, Value>) w.Write(v);
    else if constexpr (isOptional<T>::value) {
        if (v) EncodeValue(w, *v);
        else w.Null();
    } else if constexpr (isVector<T>::value) {
        if (v.empty() && (flags & nullEmpty)) return w.Null();
        w.BeginArray();
        for (auto& item : v) EncodeValue(w, item);
        w.EndArray();
    } else if constexpr (isMap<T>::value) {
        if (v.empty() && (flags & nullEmpty)) return w.Null();
        w.BeginObject();
        for (auto& [k, item] : v) {
            w.Key(k);
            EncodeValue(w, item);
        }
        w.EndObject();
    } else {
        static_assert(Record<T>, "type has no JSON field table");
        w.BeginObject();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& m = v.*(f.member);
                        if ((f.flags & omitEmpty) && IsEmpty(m)) return;
                        w.Key(f.key);
                        EncodeValue(w, m, f.flags);
                    }(),
                    ...);
            },
            fields<T>);
        w.EndObject();
    }
}

// Whether two values are sure to have the same JSON text, found without writing it: true implies
// Encode(a) == Encode(b). False may still encode alike (NaN against NaN).
template <class T>
bool Same(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, Value>) return SameValue(a, b);
    else if constexpr (isOptional<T>::value) return a.has_value() == b.has_value() && (!a || Same(*a, *b));
    else if constexpr (isVector<T>::value) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!Same(a[i], b[i])) return false;
        return true;
    } else if constexpr (isMap<T>::value) {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x->first != y->first || !Same(x->second, y->second)) return false;
        return true;
    } else if constexpr (Record<T>) {
        return std::apply([&](const auto&... f) { return (Same(a.*(f.member), b.*(f.member)) && ...); }, fields<T>);
    } else {
        return a == b;  // text, numbers (0 and -0 are both "0"), times, flags
    }
}

// JSON text of a value: compact, or indented by `indent` spaces per level.
template <class T>
std::string Encode(const T& v, int indent = -1) {
    Writer w(indent);
    EncodeValue(w, v);
    return w.Take();
}

// The value as a document, for replies that wrap records in other objects.
template <class T>
Value ToValue(const T& v) {
    if constexpr (std::is_same_v<T, Value>) return v;
    else return *Parse(Encode(v));
}

namespace detail {
struct DecodeState {
    std::optional<Error> first;
    void TypeError(const Value& got, std::string_view want, std::string_view where) {
        if (first) return;
        static constexpr const char* names[] = {"null", "bool", "number", "number", "string", "array", "object"};
        first = Error{fmt::format("cannot unmarshal {} into {}{} of type {}", names[static_cast<int>(got.Kind())],
                                  where.empty() ? "value" : "field ", where, want)};
    }
};
}  // namespace detail

template <class T, class Table>
void DecodeFields(const Value& in, T& out, const Table& table, detail::DecodeState& st, std::string_view where);

template <class T>
void DecodeValue(const Value& in, T& out, detail::DecodeState& st, std::string_view where) {
    if (in.IsNull()) {
        // As in most decoders: null empties lists, maps and optionals and leaves plain values alone.
        if constexpr (isVector<T>::value || isMap<T>::value) out.clear();
        else if constexpr (isOptional<T>::value) out.reset();
        else if constexpr (std::is_same_v<T, Value>) out = Value();
        return;
    }
    if constexpr (std::is_same_v<T, Value>) {
        out = in;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (in.IsString()) out = in.Str();
        else st.TypeError(in, "string", where);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (in.IsBool()) out = in.Boolean();
        else st.TypeError(in, "bool", where);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (in.IsNumber()) out = static_cast<T>(in.Number());
        else st.TypeError(in, "number", where);
    } else if constexpr (std::is_integral_v<T>) {
        if (!in.IsInt()) return st.TypeError(in, "integer", where);
        int64_t i = in.Integer();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0) return st.TypeError(in, "unsigned integer", where);
        }
        if (static_cast<int64_t>(static_cast<T>(i)) != i) return st.TypeError(in, "integer in range", where);
        out = static_cast<T>(i);
    } else if constexpr (std::is_same_v<T, Time>) {
        auto t = in.IsString() ? Time::Parse(in.Str()) : std::nullopt;
        if (t) out = *t;
        else st.TypeError(in, "RFC 3339 time", where);
    } else if constexpr (isOptional<T>::value) {
        typename isOptional<T>::elem e{};
        DecodeValue(in, e, st, where);
        out = std::move(e);
    } else if constexpr (isVector<T>::value) {
        if (!in.IsArray()) return st.TypeError(in, "array", where);
        out.clear();
        out.reserve(in.Items().size());
        for (auto& item : in.Items()) {
            typename isVector<T>::elem e{};
            DecodeValue(item, e, st, where);
            out.push_back(std::move(e));
        }
    } else if constexpr (isMap<T>::value) {
        if (!in.IsObject()) return st.TypeError(in, "object", where);
        for (auto& [k, item] : in.Members()) {
            typename isMap<T>::elem e{};
            DecodeValue(item, e, st, where);
            out[k] = std::move(e);
        }
    } else {
        static_assert(Record<T>, "type has no JSON field table");
        DecodeFields(in, out, fields<T>, st, where);
    }
}

// An object decoded over `out` by the given table (a record's own, or another key set of it).
template <class T, class Table>
void DecodeFields(const Value& in, T& out, const Table& table, detail::DecodeState& st, std::string_view where) {
    if (!in.IsObject()) return st.TypeError(in, "object", where);
    for (auto& member : in.Members()) {
        const auto& k = member.first;  // a plain reference: lambdas below capture it
        const auto& item = member.second;
        bool matched = false;
        // Exact key first, then the first field whose key matches without letter case.
        auto tryField = [&](const auto& f, bool fold) {
            if (matched) return;
            bool eq = fold ? EqualFoldASCII(f.key, k) : f.key == k;
            if (!eq) return;
            matched = true;
            if (f.read) f.read(item, out.*(f.member));
            else DecodeValue(item, out.*(f.member), st, f.key);
        };
        std::apply([&](const auto&... f) { (tryField(f, false), ...); }, table);
        if (!matched) std::apply([&](const auto&... f) { (tryField(f, true), ...); }, table);
    }
}

// Decodes a document over `out`: present keys replace values, absent keys keep them.
template <class T>
Result<> DecodeInto(const Value& in, T& out) {
    detail::DecodeState st;
    DecodeValue(in, out, st, "");
    if (st.first) return std::unexpected(*st.first);
    return {};
}

// The same by another table of the record's fields (a tool's argument names, say).
template <class T, class Table>
Result<> DecodeWith(const Value& in, T& out, const Table& table) {
    detail::DecodeState st;
    DecodeFields(in, out, table, st, "");
    if (st.first) return std::unexpected(*st.first);
    return {};
}

// Parses one JSON value from the start of the text and decodes it over `out`.
template <class T>
Result<> DecodeInto(std::string_view text, T& out) {
    auto v = Parse(text);
    if (!v) return std::unexpected(v.error());
    return DecodeInto(*v, out);
}
template <class T>
Result<> DecodeInto(const std::string& text, T& out) {
    return DecodeInto(std::string_view(text), out);
}
template <class T>
Result<> DecodeInto(const char* text, T& out) {
    return DecodeInto(std::string_view(text), out);
}

}  // namespace studio::json

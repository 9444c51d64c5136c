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
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = none) {
    return {key, member, flags};
}

struct NotARecord {};
template <class T>
inline constexpr NotARecord fields{};

template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(fields<T>)>, NotARecord>;

template <class T> struct isVector : std::false_type {};
template <class T> struct isVector<std::vector<T>> : std::true_type { using elem = T; };
template <class T> struct isMap : std::false_type {};
template <class T> struct isMap<std::map<std::string, T>> : std::true_type { using elem = T; };
template <class T> struct isOptional : std::false_type {};
template <class T> struct isOptional<std::optional<T>> : std::true_type { using elem = T; };

template <class T>
bool isEmpty(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.empty();
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_arithmetic_v<T>) return v == 0;
    else if constexpr (std::is_same_v<T, Time>) return v.IsZero();
    else if constexpr (std::is_same_v<T, Value>) return v.isNull();
    else if constexpr (isVector<T>::value || isMap<T>::value) return v.empty();
    else if constexpr (isOptional<T>::value) return !v.has_value();
    else return false;  // records are never empty
}

template <class T>
void encodeValue(Writer& w, const T& v, unsigned flags = none) {
    if constexpr (std::is_same_v<T, std::string>) w.string(v);
    else if constexpr (std::is_same_v<T, bool>) w.boolean(v);
    else if constexpr (std::is_floating_point_v<T>) w.number(static_cast<double>(v));
    else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) w.unsignedInteger(v);
    else if constexpr (std::is_integral_v<T>) w.integer(static_cast<int64_t>(v));
    else if constexpr (std::is_same_v<T, Time>) w.string(v.Format());
    else if constexpr (std::is_same_v<T, Value>) w.value(v);
    else if constexpr (isOptional<T>::value) {
        if (v) encodeValue(w, *v);
        else w.null();
    } else if constexpr (isVector<T>::value) {
        if (v.empty() && (flags & nullEmpty)) return w.null();
        w.beginArray();
        for (auto& item : v) encodeValue(w, item);
        w.endArray();
    } else if constexpr (isMap<T>::value) {
        if (v.empty() && (flags & nullEmpty)) return w.null();
        w.beginObject();
        for (auto& [k, item] : v) {
            w.key(k);
            encodeValue(w, item);
        }
        w.endObject();
    } else {
        static_assert(Record<T>, "type has no JSON field table");
        w.beginObject();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& m = v.*(f.member);
                        if ((f.flags & omitEmpty) && isEmpty(m)) return;
                        w.key(f.key);
                        encodeValue(w, m, f.flags);
                    }(),
                    ...);
            },
            fields<T>);
        w.endObject();
    }
}

// JSON text of a value: compact, or indented by `indent` spaces per level.
template <class T>
std::string Encode(const T& v, int indent = -1) {
    Writer w(indent);
    encodeValue(w, v);
    return w.take();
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
    void typeError(const Value& got, std::string_view want, std::string_view where) {
        if (first) return;
        static constexpr const char* names[] = {"null", "bool", "number", "number", "string", "array", "object"};
        first = Error{fmt::format("cannot unmarshal {} into {}{} of type {}", names[static_cast<int>(got.type())],
                                  where.empty() ? "value" : "field ", where, want)};
    }
};
}  // namespace detail

template <class T>
void decodeValue(const Value& in, T& out, detail::DecodeState& st, std::string_view where) {
    if (in.isNull()) {
        // As in most decoders: null empties lists, maps and optionals and leaves plain values alone.
        if constexpr (isVector<T>::value || isMap<T>::value) out.clear();
        else if constexpr (isOptional<T>::value) out.reset();
        else if constexpr (std::is_same_v<T, Value>) out = Value();
        return;
    }
    if constexpr (std::is_same_v<T, Value>) {
        out = in;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (in.isString()) out = in.str();
        else st.typeError(in, "string", where);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (in.isBool()) out = in.boolean();
        else st.typeError(in, "bool", where);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (in.isNumber()) out = static_cast<T>(in.number());
        else st.typeError(in, "number", where);
    } else if constexpr (std::is_integral_v<T>) {
        if (!in.isInt()) return st.typeError(in, "integer", where);
        int64_t i = in.integer();
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0) return st.typeError(in, "unsigned integer", where);
        }
        if (static_cast<int64_t>(static_cast<T>(i)) != i) return st.typeError(in, "integer in range", where);
        out = static_cast<T>(i);
    } else if constexpr (std::is_same_v<T, Time>) {
        auto t = in.isString() ? Time::Parse(in.str()) : std::nullopt;
        if (t) out = *t;
        else st.typeError(in, "RFC 3339 time", where);
    } else if constexpr (isOptional<T>::value) {
        typename isOptional<T>::elem e{};
        decodeValue(in, e, st, where);
        out = std::move(e);
    } else if constexpr (isVector<T>::value) {
        if (!in.isArray()) return st.typeError(in, "array", where);
        out.clear();
        out.reserve(in.items().size());
        for (auto& item : in.items()) {
            typename isVector<T>::elem e{};
            decodeValue(item, e, st, where);
            out.push_back(std::move(e));
        }
    } else if constexpr (isMap<T>::value) {
        if (!in.isObject()) return st.typeError(in, "object", where);
        for (auto& [k, item] : in.members()) {
            typename isMap<T>::elem e{};
            decodeValue(item, e, st, where);
            out[k] = std::move(e);
        }
    } else {
        static_assert(Record<T>, "type has no JSON field table");
        if (!in.isObject()) return st.typeError(in, "object", where);
        for (auto& [k, item] : in.members()) {
            bool matched = false;
            // Exact key first, then the first field whose key matches without letter case.
            auto tryField = [&](const auto& f, bool fold) {
                if (matched) return;
                bool eq = fold ? EqualFoldASCII(f.key, k) : f.key == k;
                if (!eq) return;
                matched = true;
                decodeValue(item, out.*(f.member), st, f.key);
            };
            std::apply([&](const auto&... f) { (tryField(f, false), ...); }, fields<T>);
            if (!matched) std::apply([&](const auto&... f) { (tryField(f, true), ...); }, fields<T>);
        }
    }
}

// Decodes a document over `out`: present keys replace values, absent keys keep them.
template <class T>
Result<> DecodeInto(const Value& in, T& out) {
    detail::DecodeState st;
    decodeValue(in, out, st, "");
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

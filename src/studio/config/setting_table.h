#pragma once
// Settings as data: a record of the settings file is a table of rows (key, member, default,
// normalisation, check). Its JSON field table, its defaults, Normalize and the validation of a
// stored record all read that one table.
//
//   template <> inline constexpr auto settingTable<Shares> = std::tuple{
//       setting("port", &Shares::port, 8188, inRange<1024, 65535>),
//       setting("url", &Shares::url, "", nullptr, httpsOrEmpty),
//   };
//   template <> inline constexpr auto json::fields<Shares> = FieldsOf(settingTable<Shares>);
//
// A member whose type has a table of its own (a nested record) is filled, normalised and checked
// by that table.
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

// A default is held as a constant: a text as a view, a number as itself; lists and nested records
// have none (they start empty, or filled by their own table).
struct NoDefault {};
template <class M>
struct DefaultOf {
    using type = std::conditional_t<std::is_arithmetic_v<M>, M, NoDefault>;
};
template <>
struct DefaultOf<std::string> {
    using type = std::string_view;
};
template <class M>
using Default = typename DefaultOf<M>::type;

template <class C, class M>
struct Setting {
    std::string_view key;
    M C::*member;
    Default<M> def;
    void (*normalize)(M&, Default<M>);  // brings a stored value back into its domain; may be null
    Result<> (*check)(const M&);        // refuses a record about to be stored; may be null
    unsigned flags;                     // json::Flags
};

template <class C, class M>
constexpr Setting<C, M> setting(std::string_view key, M C::*member, std::type_identity_t<Default<M>> def = {},
                                std::type_identity_t<void (*)(M&, Default<M>)> normalize = nullptr,
                                std::type_identity_t<Result<> (*)(const M&)> check = nullptr,
                                unsigned flags = json::none) {
    return {key, member, def, normalize, check, flags};
}

struct NotSettings {};
template <class T>
inline constexpr NotSettings settingTable{};

template <class T>
concept SettingRecord = !std::is_same_v<std::remove_cvref_t<decltype(settingTable<T>)>, NotSettings>;

// The JSON field table of a settings record: its rows' keys, members and flags, in order.
template <class Table>
constexpr auto FieldsOf(const Table& table) {
    return std::apply([](const auto&... r) { return std::tuple{json::field(r.key, r.member, r.flags)...}; }, table);
}

// Normalisation rules.
template <class M>
void orDefault(M& v, Default<M> def) {
    if (json::IsEmpty(v)) v = M(def);
}
template <int Lo, int Hi>
void inRange(int& v, int def) {
    if (v < Lo || v > Hi) v = def;
}
template <const auto& Choices>
void oneOf(std::string& v, std::string_view def) {
    if (std::ranges::find(Choices, v) == std::ranges::end(Choices)) v = std::string(def);
}

template <SettingRecord T>
void ApplyDefaults(T& rec) {
    std::apply(
        [&](const auto&... r) {
            (
                [&] {
                    auto& v = rec.*(r.member);
                    using M = std::remove_cvref_t<decltype(v)>;
                    if constexpr (SettingRecord<M>) ApplyDefaults(v);
                    else if constexpr (std::is_same_v<Default<M>, NoDefault>) v = M{};
                    else v = M(r.def);
                }(),
                ...);
        },
        settingTable<T>);
}

template <SettingRecord T>
void NormalizeRecord(T& rec) {
    std::apply(
        [&](const auto&... r) {
            (
                [&] {
                    auto& v = rec.*(r.member);
                    using M = std::remove_cvref_t<decltype(v)>;
                    if constexpr (SettingRecord<M>) NormalizeRecord(v);
                    else if (r.normalize) r.normalize(v, r.def);
                }(),
                ...);
        },
        settingTable<T>);
}

// The first check refused, in table order.
template <SettingRecord T>
Result<> ValidateRecord(const T& rec) {
    Result<> out;
    std::apply(
        [&](const auto&... r) {
            (
                [&] {
                    if (!out) return;
                    const auto& v = rec.*(r.member);
                    using M = std::remove_cvref_t<decltype(v)>;
                    if constexpr (SettingRecord<M>) out = ValidateRecord(v);
                    else if (r.check) out = r.check(v);
                }(),
                ...);
        },
        settingTable<T>);
    return out;
}

}  // namespace studio

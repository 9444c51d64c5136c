#pragma once
// TypeScript declarations of records, read from their JSON field tables, so that the interface
// types what the server sends from the same tables the encoder reads. Included by the generator
// of web/src/records.ts only.
//
//   json::TypeScript ts;
//   ts.Interface<Take>("Take").Interface<Shot>("Shot", {{"status", "ShotStatus"}});
//   std::string text = TRY(ts.Text());
//
// Types: texts and times are string, numbers number, a json::Value unknown, optionals `T | null`,
// lists `T[]`, maps `Record<string, T>`; nullEmpty adds `| null`, omitEmpty makes the key optional.
// A nested record is named by the declaration registered for it; an unregistered one is an error.
#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "studio/core/json_fields.h"

namespace studio::json {

class TypeScript {
  public:
    using Overrides = std::map<std::string, std::string, std::less<>>;

    // An exported interface for T; `overrides` names a narrower type for some keys.
    template <Record T>
    TypeScript& Interface(std::string name, Overrides overrides = {}) {
        names_[typeid(T)] = name;
        parts_.push_back([this, name, overrides = std::move(overrides)](std::string& out) {
            out += "export interface " + name + " {\n";
            std::apply([&](const auto&... f) { (member(out, f, overrides), ...); }, fields<T>);
            out += "}\n";
        });
        return *this;
    }

    // An exported union of string literals.
    TypeScript& Union(std::string name, const std::vector<std::string_view>& values) {
        parts_.push_back([name, values](std::string& out) {
            out += "export type " + name + " =";
            for (size_t i = 0; i < values.size(); ++i) out += (i ? " | '" : " '") + std::string(values[i]) + "'";
            out += ";\n";
        });
        return *this;
    }

    // The declarations in the order given, after `header`.
    Result<std::string> Text(std::string_view header) {
        std::string out(header);
        for (auto& part : parts_) {
            out += '\n';
            part(out);
        }
        if (!missing_.empty()) return Fail("record without a declaration: " + missing_);
        return out;
    }

  private:
    template <class C, class M>
    void member(std::string& out, const Field<C, M>& f, const Overrides& overrides) {
        auto o = overrides.find(f.key);
        std::string type = o != overrides.end() ? o->second : typeOf<M>(f.flags);
        bool optional = f.flags & omitEmpty;
        if (optional && type.ends_with(" | null")) type.resize(type.size() - 7);  // omitted rather than null
        out += "  " + std::string(f.key) + (optional ? "?: " : ": ") + type + ";\n";
    }

    template <class M>
    std::string typeOf(unsigned flags = none) {
        std::string orNull = (flags & nullEmpty) ? " | null" : "";
        if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, Time>) return "string";
        else if constexpr (std::is_same_v<M, bool>) return "boolean";
        else if constexpr (std::is_arithmetic_v<M>) return "number";
        else if constexpr (std::is_same_v<M, Value>) return "unknown";
        else if constexpr (isOptional<M>::value) return typeOf<typename isOptional<M>::elem>() + " | null";
        else if constexpr (isVector<M>::value) {
            std::string e = typeOf<typename isVector<M>::elem>();
            if (e.find(' ') != std::string::npos) e = "(" + e + ")";
            return e + "[]" + orNull;
        } else if constexpr (isMap<M>::value) {
            return "Record<string, " + typeOf<typename isMap<M>::elem>() + ">" + orNull;
        } else {
            static_assert(Record<M>, "type has no JSON field table");
            auto n = names_.find(typeid(M));
            if (n != names_.end()) return n->second;
            if (missing_.empty()) missing_ = typeid(M).name();
            return "unknown";
        }
    }

    std::map<std::type_index, std::string> names_;
    std::vector<std::function<void(std::string&)>> parts_;
    std::string missing_;
};

}  // namespace studio::json

#pragma once
// A small JSON document type with the studio's wire rules: objects keep insertion order, strings
// escape <, > and & as \u003c, \u003e, \u0026, numbers are written in their shortest form.
// Parsing is done by nlohmann's SAX reader inside json.cpp only, so this header stays light.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "studio/core/error.h"

namespace studio::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

enum class Type { Null, Bool, Int, Double, String, Array, Object };

class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(long i) : v_(static_cast<int64_t>(i)) {}
    Value(long long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}
    // {{"key", value}, ...} builds an object in the given order.
    static Value MakeObject(std::initializer_list<Member> members = {}) { return Value(Object(members)); }
    static Value MakeArray(std::initializer_list<Value> items = {}) { return Value(Array(items)); }

    Type Kind() const { return static_cast<Type>(v_.index()); }
    bool IsNull() const { return Kind() == Type::Null; }
    bool IsBool() const { return Kind() == Type::Bool; }
    bool IsNumber() const { return Kind() == Type::Int || Kind() == Type::Double; }
    bool IsInt() const { return Kind() == Type::Int; }
    bool IsString() const { return Kind() == Type::String; }
    bool IsArray() const { return Kind() == Type::Array; }
    bool IsObject() const { return Kind() == Type::Object; }

    // Typed reads with a fallback for any other type.
    bool Boolean(bool def = false) const { return IsBool() ? std::get<bool>(v_) : def; }
    int64_t Integer(int64_t def = 0) const;
    double Number(double def = 0) const;
    const std::string& Str() const;  // empty text unless a string
    std::string Str(std::string_view def) const { return IsString() ? std::get<std::string>(v_) : std::string(def); }

    const Array& Items() const;  // empty unless an array
    Array& Items();              // turns a null into an empty array
    const Object& Members() const;
    Object& Members();  // turns a null into an empty object

    // Object access. Find matches the key exactly; FindFold ignores ASCII and Unicode simple case.
    const Value* Find(std::string_view key) const;
    Value* Find(std::string_view key);
    const Value* FindFold(std::string_view key) const;
    const Value& operator[](std::string_view key) const;  // null when absent
    Value& operator[](std::string_view key);              // inserted at the end when absent
    const Value& operator[](size_t i) const;              // null when out of range
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }
    size_t Size() const;
    void Push(Value v) { Items().push_back(std::move(v)); }
    void Set(std::string_view key, Value v) { (*this)[key] = std::move(v); }
    bool Erase(std::string_view key);

    // Compact, or indented by `indent` spaces per level.
    std::string Dump(int indent = -1) const;

    friend bool operator==(const Value&, const Value&);
    // Equal and of the same kinds throughout, so that both are written alike (== takes an
    // integer for the same double, which may be written otherwise).
    friend bool SameValue(const Value&, const Value&);

  private:
    std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> v_;
};

// Reads one JSON value from the start of the text; anything after it is ignored, as a decoder
// reading a stream would. Errors are the parser's message.
Result<Value> Parse(std::string_view text);
// Like Parse, but the whole text must be one value (white space around it is allowed).
Result<Value> ParseExact(std::string_view text);

// Writer used by the record encoder and by Value::dump. Its text grows in a buffer of its own:
// a document is some hundred thousand small appends, each of which a std::string checks and
// terminates.
class Writer {
  public:
    explicit Writer(int indent = -1) : indent_(indent) {}
    // Room for about `bytes` of text, when it is known beforehand.
    void Reserve(size_t bytes) {
        if (out_.size() < bytes) out_.resize(bytes);
    }
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view k);
    void Null();
    void Boolean(bool b);
    void Integer(int64_t i);
    void UnsignedInteger(uint64_t u);
    void Number(double d);
    void String(std::string_view s);
    // A string whose characters need no escaping, written in place: `fill(char* at)` writes at
    // most `most` bytes there and returns how many it wrote.
    template <class F>
    void PlainString(size_t most, F&& fill) {
        BeforeValue();
        char* at = room(most + 2);
        *at = '"';
        size_t n = fill(at + 1);
        at[n + 1] = '"';
        len_ += n + 2;
    }
    void Write(const Value& v);
    // Raw text that is already valid JSON.
    void Raw(std::string_view json);
    std::string& Out() {
        out_.resize(len_);
        return out_;
    }
    std::string Take() {
        out_.resize(len_);
        len_ = 0;
        return std::move(out_);
    }

  private:
    friend void Quote(std::string& out, std::string_view s);
    void BeforeValue();
    void Newline();
    void Quoted(std::string_view s);
    // Where the next `n` bytes go; they count once written and added to len_.
    char* room(size_t n) {
        if (out_.size() - len_ < n) grow(n);
        return out_.data() + len_;
    }
    void put(char c) {
        *room(1) = c;
        ++len_;
    }
    void put(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        len_ += s.size();
    }
    void grow(size_t n);
    std::string out_;  // the text is its first len_ bytes; the rest is room
    size_t len_ = 0;
    int indent_;
    int depth_ = 0;
    bool first_ = true;  // no element yet in the current container
    bool afterKey_ = false;
};

// Appends s as a JSON string literal with the escapes above.
void Quote(std::string& out, std::string_view s);
// The shortest decimal text that reads back as d, in the JSON form (exponent below 1e-6 and from 1e21).
std::string FormatNumber(double d);

}  // namespace studio::json

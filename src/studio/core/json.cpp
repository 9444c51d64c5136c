/*
 * Turns JSON text into Value trees, reads, edits and compares them, and writes them back as text.
 * On the way in, nlohmann's reader sends events to Builder, which places each value straight into
 * the tree. On the way out, Writer walks the tree and appends to one buffer, where two flags,
 * first_ and afterKey_, decide on commas and line breaks. Writer calls must therefore nest
 * properly, with one value after each Key. Const reads of the wrong type fall back to shared empty
 * values instead of failing.
 */
#include "studio/core/json.h"
#include "studio/core/strings.h"
#include "studio/core/json_fields.h"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace studio::json {
namespace {

// The const accessors return references, so their fallbacks need objects that outlive the call.
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;
const Value kNull;

}  // namespace

namespace {

// Builds our Value straight from nlohmann's SAX events: no intermediate nlohmann document.
class Builder : public nlohmann::json_sax<nlohmann::json> {
  public:
    static constexpr size_t kMaxDepth = 10000;
    Value root;
    std::string error;

    bool null() override { return put(Value()); }
    bool boolean(bool b) override { return put(Value(b)); }
    bool number_integer(number_integer_t i) override { return put(Value(static_cast<int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) override {
        // A number above INT64_MAX, such as 9223372036854775808, does not fit the integer kind and
        // is kept as a double, which may round it.
        if (u > static_cast<uint64_t>(INT64_MAX)) return put(Value(static_cast<double>(u)));
        return put(Value(static_cast<int64_t>(u)));
    }
    bool number_float(number_float_t d, const string_t&) override { return put(Value(static_cast<double>(d))); }
    bool string(string_t& s) override { return put(Value(std::move(s))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Value(Object{})); }
    bool key(string_t& k) override {
        // Held until the value arrives. In {"a":{"b":1}} opening the inner object uses up "a"
        // before "b" is stored here, so one pending key is enough at any depth.
        pendingKey_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Array{})); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // nlohmann prefixes "[json.exception.parse_error.101] "; keep the readable part.
        if (auto p = error.find("] "); p != std::string::npos) error = error.substr(p + 2);
        return false;
    }

  private:
    // Moves the value to its place in the innermost open container, or to the root, and returns
    // its address there so that open can go on filling it.
    Value* slot(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value& top = *stack_.back();
        if (top.IsArray()) {
            top.Items().push_back(std::move(v));
            return &top.Items().back();
        }
        // Added without looking for the same key: {"a":1,"a":2} keeps both members, Find returns
        // the first, and both are written back.
        top.Members().emplace_back(std::move(pendingKey_), std::move(v));
        return &top.Members().back().second;
    }
    bool put(Value v) {
        slot(std::move(v));
        return true;
    }
    bool open(Value v) {
        // Values are freed recursively: a hostile body of nested brackets would otherwise
        // exhaust the stack of the thread that drops it.
        if (stack_.size() >= kMaxDepth) {
            error = "exceeded max depth";
            return false;
        }
        stack_.push_back(slot(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    // The open containers, outermost first. The pointers stay valid because only the innermost
    // container grows: a parent's vector gets no new element, and so cannot move its elements,
    // until the child is closed.
    std::vector<Value*> stack_;
    std::string pendingKey_;
};

Result<Value> parseWith(std::string_view text, bool strict) {
    // The reader takes a NUL byte for the end of input, which would hide whatever follows it; JSON
    // text never holds one unescaped.
    if (strict && text.find('\0') != std::string_view::npos) return Fail("invalid character NUL in JSON text");
    Builder b;
    // Without strict the reader stops after the first value: "1 2" gives 1 through Parse and an
    // error through ParseExact.
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, strict);
    if (!ok) return Fail(b.error.empty() ? "unexpected end of JSON input" : b.error);
    return std::move(b.root);
}

}  // namespace

int64_t Value::Integer(int64_t def) const {
    if (Kind() == Type::Int) return std::get<int64_t>(v_);
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (Kind() == Type::Double) return static_cast<int64_t>(std::get<double>(v_));
    return def;
}
double Value::Number(double def) const {
    if (Kind() == Type::Double) return std::get<double>(v_);
    // Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992.
    if (Kind() == Type::Int) return static_cast<double>(std::get<int64_t>(v_));
    return def;
}
const std::string& Value::Str() const { return IsString() ? std::get<std::string>(v_) : kEmptyString; }
const Array& Value::Items() const { return IsArray() ? std::get<Array>(v_) : kEmptyArray; }
Array& Value::Items() {
    // Any other kind is discarded, not just null: Push on a string value leaves an array with one
    // item. Check the kind first where the old content matters.
    if (!IsArray()) v_ = Array{};
    return std::get<Array>(v_);
}
const Object& Value::Members() const { return IsObject() ? std::get<Object>(v_) : kEmptyObject; }
Object& Value::Members() {
    if (!IsObject()) v_ = Object{};
    return std::get<Object>(v_);
}
const Value* Value::Find(std::string_view key) const {
    for (auto& [k, v] : Members())
        if (k == key) return &v;
    return nullptr;
}
Value* Value::Find(std::string_view key) {
    // Does not go through Members(), whose non-const form would turn a value of another kind into
    // an object during a mere lookup.
    if (!IsObject()) return nullptr;
    for (auto& [k, v] : std::get<Object>(v_))
        if (k == key) return &v;
    return nullptr;
}
const Value* Value::FindFold(std::string_view key) const {
    // An exact match wins over an earlier one that differs in case: with {"Name":1,"name":2},
    // "name" finds 2.
    if (auto* v = Find(key)) return v;
    for (auto& [k, v] : Members())
        if (EqualFoldASCII(k, key)) return &v;
    return nullptr;
}
const Value& Value::operator[](std::string_view key) const {
    auto* v = Find(key);
    return v ? *v : kNull;
}
Value& Value::operator[](std::string_view key) {
    if (auto* v = Find(key)) return *v;
    auto& m = Members();
    // The reference returned is into the vector, so adding another member later may invalidate it.
    m.emplace_back(std::string(key), Value());
    return m.back().second;
}
const Value& Value::operator[](size_t i) const { return i < Items().size() ? Items()[i] : kNull; }
size_t Value::Size() const {
    if (IsArray()) return Items().size();
    if (IsObject()) return Members().size();
    return 0;
}
bool Value::Erase(std::string_view key) {
    if (!IsObject()) return false;
    auto& m = std::get<Object>(v_);
    for (auto it = m.begin(); it != m.end(); ++it)
        if (it->first == key) {
            // Only the first member with the key goes, and the others keep their order.
            m.erase(it);
            return true;
        }
    return false;
}
std::string Value::Dump(int indent) const {
    Writer w(indent);
    w.Write(*this);
    return w.Take();
}
bool operator==(const Value& a, const Value& b) {
    // Nested values are compared by this operator too, so [1] equals [1.0]. Objects are vectors of
    // members, so their order counts.
    if (a.IsNumber() && b.IsNumber()) return a.Number() == b.Number();
    return a.v_ == b.v_;
}

bool SameValue(const Value& a, const Value& b) {
    // This is where 1 and 1.0 part, at any depth, since the children come back through here.
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
        case Type::Array: {
            const Array &x = a.Items(), &y = b.Items();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!SameValue(x[i], y[i])) return false;
            return true;
        }
        case Type::Object: {
            const Object &x = a.Members(), &y = b.Members();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (x[i].first != y[i].first || !SameValue(x[i].second, y[i].second)) return false;
            return true;
        }
        default:
            return a.v_ == b.v_;
    }
}

Result<Value> Parse(std::string_view text) { return parseWith(text, false); }
Result<Value> ParseExact(std::string_view text) { return parseWith(text, true); }

void Writer::Quoted(std::string_view s) {
    auto& out = *this;
    static constexpr char hex[] = "0123456789abcdef";
    out.put('"');
    // By table: a document's text is mostly such bytes, and a test per byte is most of its encoding.
    static constexpr auto kPlain = [] {
        std::array<bool, 256> t{};
        // Control bytes and those from 0x80 up stay false and take the slower path below.
        for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
        return t;
    }();
    auto plain = [](unsigned char c) { return kPlain[c]; };
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (plain(c)) {
            // A run of characters written as they are goes in at once.
            size_t end = i + 1;
            while (end < s.size() && plain(static_cast<unsigned char>(s[end]))) ++end;
            out.put(s.substr(i, end - i));
            // The loop's own increment does the last step: for "ab<c" the run ends at 2, i becomes
            // 1, and the next round starts at '<'.
            i = end - 1;
            continue;
        }
        switch (c) {
            case '"':
                out.put(std::string_view("\\\""));
                continue;
            case '\\':
                out.put(std::string_view("\\\\"));
                continue;
            case '\n':
                out.put(std::string_view("\\n"));
                continue;
            case '\r':
                out.put(std::string_view("\\r"));
                continue;
            case '\t':
                out.put(std::string_view("\\t"));
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out.put(std::string_view("\\u00"));
            out.put(hex[c >> 4]);
            out.put(hex[c & 15]);
            continue;
        }
        if (c < 0x80) {
            out.put(static_cast<char>(c));
            continue;
        }
        // Multi-byte UTF-8: copy valid sequences, replace invalid bytes by U+FFFD, and escape the
        // line and paragraph separators that break JavaScript string literals.
        size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // A sequence cut off by the end of the text counts as invalid, and this test also keeps
        // the reads below within bounds.
        bool valid = n > 0 && i + n <= s.size();
        for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (valid && n == 3) {
            unsigned c1 = static_cast<unsigned char>(s[i + 1]);
            // E0 80 80 would spell code point 0 in three bytes, and ED A0 80 is the surrogate
            // U+D800; neither is allowed in UTF-8.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) valid = false;  // overlong, surrogate
        }
        if (valid && n == 4) {
            unsigned c1 = static_cast<unsigned char>(s[i + 1]);
            // F0 followed by less than 0x90 is overlong, and F4 followed by 0x90 or more lies
            // above U+10FFFF.
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) valid = false;
        }
        if (!valid) {
            // Only one byte is skipped, so a text ending in E2 82 gets two replacements, one for
            // each byte.
            out.put(std::string_view("\\ufffd"));
            continue;
        }
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out.put(std::string_view(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029"));
        } else {
            out.put(s.substr(i, n));
        }
        i += n - 1;
    }
    out.put('"');
}

void Quote(std::string& out, std::string_view s) {
    // Calls Quoted directly on a fresh writer, so no comma or line break can get in.
    Writer w;
    w.Quoted(s);
    out += w.Take();
}

std::string FormatNumber(double d) {
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(d)) return "null";
    // Also catches negative zero, whose sign is dropped.
    if (d == 0) return "0";
    char buf[64];
    double a = std::fabs(d);
    // 0.000001 is still written in fixed form, while 1e21 becomes "1e+21". Within these limits the
    // fixed form has at most some 25 characters, so the buffer is ample.
    auto fmt = (a < 1e-6 || a >= 1e21) ? std::chars_format::scientific : std::chars_format::fixed;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, fmt);
    std::string s(buf, end);
    if (fmt == std::chars_format::scientific) {
        // "1e-07" → "1e-7", as JavaScript and most encoders write it.
        auto e = s.find('e');
        // to_chars pads the exponent to two digits, so there is at most one zero to remove;
        // "1e+21" stays as it is.
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    }
    return s;
}

// Doubling keeps many small appends cheap, and the second term covers a single large one: with 300
// bytes of which 290 are used, a request for 400 gives 946, not 600.
void Writer::grow(size_t n) { out_.resize(std::max(2 * out_.size(), len_ + n + 256)); }
void Writer::Newline() {
    if (indent_ < 0) return;
    // At depth 2 with an indent of 2 this is four spaces after the line break. An indent of 0
    // still breaks lines.
    const size_t n = static_cast<size_t>(depth_ * indent_);
    char* at = room(n + 1);
    *at = '\n';
    std::memset(at + 1, ' ', n);
    len_ += n + 1;
}
void Writer::BeforeValue() {
    // A value after its key stays on the same line and takes no comma, since Key already went
    // through here for the pair.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At the top level there is nothing to separate, so neither comma nor line break is written.
    if (depth_ > 0) {
        if (!first_) put(',');
        Newline();
    }
    first_ = false;
}
void Writer::BeginObject() {
    BeforeValue();
    put('{');
    ++depth_;
    first_ = true;
}
void Writer::EndObject() {
    // Lowered before the line break, so that the closing brace lines up with the line that opened
    // it. An empty object skips the break and comes out as {}.
    --depth_;
    if (!first_) Newline();
    put('}');
    // One flag serves all levels: after the close it speaks for the parent, which now holds at
    // least this element.
    first_ = false;
}
void Writer::BeginArray() {
    BeforeValue();
    put('[');
    ++depth_;
    first_ = true;
}
void Writer::EndArray() {
    --depth_;
    if (!first_) Newline();
    put(']');
    first_ = false;
}
void Writer::Key(std::string_view k) {
    // The comma and line break before a member belong to its key.
    BeforeValue();
    Quoted(k);
    put(indent_ >= 0 ? std::string_view(": ") : std::string_view(":"));
    afterKey_ = true;
}
void Writer::Null() {
    BeforeValue();
    put(std::string_view("null"));
}
void Writer::Boolean(bool b) {
    BeforeValue();
    put(b ? std::string_view("true") : std::string_view("false"));
}
void Writer::Integer(int64_t i) {
    BeforeValue();
    // The longest integer, INT64_MIN, takes 20 characters with its sign, so the conversion cannot
    // run out of room.
    char* at = room(24);
    len_ += static_cast<size_t>(std::to_chars(at, at + 24, i).ptr - at);
}
void Writer::UnsignedInteger(uint64_t u) {
    BeforeValue();
    char* at = room(24);
    len_ += static_cast<size_t>(std::to_chars(at, at + 24, u).ptr - at);
}
void Writer::Number(double d) {
    BeforeValue();
    put(FormatNumber(d));
}
void Writer::String(std::string_view s) {
    BeforeValue();
    Quoted(s);
}
void Writer::Raw(std::string_view json) {
    BeforeValue();
    // Copied as it is: its inner lines are not indented to the current depth.
    put(json);
}
void Writer::Write(const Value& v) {
    switch (v.Kind()) {
        case Type::Null:
            Null();
            break;
        case Type::Bool:
            Boolean(v.Boolean());
            break;
        case Type::Int:
            Integer(v.Integer());
            break;
        case Type::Double:
            Number(v.Number());
            break;
        case Type::String:
            String(v.Str());
            break;
        case Type::Array:
            BeginArray();
            for (auto& item : v.Items()) Write(item);
            EndArray();
            break;
        case Type::Object:
            BeginObject();
            // Members go out in stored order, repeated keys included.
            for (auto& [k, item] : v.Members()) {
                Key(k);
                Write(item);
            }
            EndObject();
            break;
    }
}

}  // namespace studio::json

/*
 * Generates TypeScript declarations from the field tables of two records and compares the whole
 * text, then checks the error for a nested record that was never registered. Tree has one field
 * for each type mapping or flag combination under test.
 */
#include "studio/core/json_typescript.h"

#include <gtest/gtest.h>

namespace studio {
namespace {

struct Leaf {
    std::string name;
};
struct Tree {
    std::string id;
    int64_t size = 0;
    bool open = false;
    Time at;
    json::Value extra;
    // Alone this type gives "string | null", but its omitEmpty flag trims the null and marks the
    // key optional, giving "last?: string".
    std::optional<Time> last;
    std::optional<double> maybe;
    std::vector<Leaf> leaves;
    // The element type contains spaces, so it is bracketed before [] is added: (number | null)[].
    std::vector<std::optional<int>> gaps;
    std::map<std::string, std::vector<std::string>> tags;
    std::string note;
    std::string state;
};

}  // namespace
}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Leaf> = std::tuple{json::field("name", &Leaf::name)};
template <>
inline constexpr auto studio::json::fields<studio::Tree> = std::tuple{
    json::field("id", &Tree::id),
    json::field("size", &Tree::size),
    json::field("open", &Tree::open),
    json::field("at", &Tree::at),
    json::field("extra", &Tree::extra),
    json::field("last", &Tree::last, json::omitEmpty),
    json::field("maybe", &Tree::maybe),
    json::field("leaves", &Tree::leaves, json::nullEmpty),
    json::field("gaps", &Tree::gaps),
    json::field("tags", &Tree::tags, json::omitEmpty),
    json::field("note", &Tree::note, json::omitEmpty),
    json::field("state", &Tree::state),
};

namespace studio {
namespace {

TEST(TypeScript, DeclaresWhatTheEncoderWrites) {
    json::TypeScript ts;
    // Tree refers to Leaf before Leaf is registered. That works because the bodies are built in
    // Text, when both names are known.
    ts.Union("State", {"open", "shut"}).Interface<Tree>("Tree", {{"state", "State"}}).Interface<Leaf>("Leaf");
    auto text = ts.Text("// head\n");
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, R"(// head

export type State = 'open' | 'shut';

export interface Tree {
  id: string;
  size: number;
  open: boolean;
  at: string;
  extra: unknown;
  last?: string;
  maybe: number | null;
  leaves: Leaf[] | null;
  gaps: (number | null)[];
  tags?: Record<string, string[]>;
  note?: string;
  state: State;
}

export interface Leaf {
  name: string;
}
)");
}

TEST(TypeScript, ANestedRecordWithoutADeclarationIsAnError) {
    json::TypeScript ts;
    ts.Interface<Tree>("Tree");
    auto text = ts.Text("");
    ASSERT_FALSE(text);
    // Only the start is compared, since the rest is the type's typeid name, which differs between
    // compilers.
    EXPECT_TRUE(text.error().text.starts_with("record without a declaration")) << text.error().text;
}

}  // namespace
}  // namespace studio

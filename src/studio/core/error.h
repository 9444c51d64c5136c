#pragma once
// Failures are values: the text starts with an upper-case code ("PROJECT_NOT_FOUND"), optionally
// followed by ":" and detail or ": " and a message. The codes are declared once, in codes.h; the
// HTTP layer derives code and status from the text.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace studio {

namespace codes {
// One entry of the code table (codes.h). A text ending in '_' names a family whose codes go on
// with a number or a word ("HTTP_" for "HTTP_429").
struct Code {
    std::string_view text;
    int status = 400;  // of the error reply, unless the endpoint gives another
};
}  // namespace codes

struct Error {
    std::string text;
    // The code is the text up to its first ':' or ' ' (the whole text when there is none at
    // position 1 or later).
    std::string Code() const;
    bool Is(const codes::Code& c) const { return Code() == c.text; }

    // "CODE", "CODE:detail" and "CODE: message", the three forms of an error text.
    static Error Of(const codes::Code& c) { return Error{std::string(c.text)}; }
    static Error Of(const codes::Code& c, std::string_view detail) {
        return Error{fmt::format("{}:{}", c.text, detail)};
    }
    static Error Message(const codes::Code& c, std::string_view message) {
        return Error{fmt::format("{}: {}", c.text, message)};
    }
};

// A thin std::expected whose result cannot be dropped by accident: a caller that means to
// ignore a failure says so with a (void) cast.
template <class T = void>
struct [[nodiscard]] Result : std::expected<T, Error> {
    using Base = std::expected<T, Error>;
    using Base::Base;
    Result() = default;
    Result(Base b) : Base(std::move(b)) {}
};

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error{std::move(text)}); }

template <class... A>
std::unexpected<Error> Failf(fmt::format_string<A...> f, A&&... a) {
    return std::unexpected<Error>(Error{fmt::format(f, std::forward<A>(a)...)});
}

inline std::unexpected<Error> Fail(const codes::Code& c) { return std::unexpected<Error>(Error::Of(c)); }
inline std::unexpected<Error> Fail(const codes::Code& c, std::string_view detail) {
    return std::unexpected<Error>(Error::Of(c, detail));
}
inline std::unexpected<Error> FailMessage(const codes::Code& c, std::string_view message) {
    return std::unexpected<Error>(Error::Message(c, message));
}
// The detail, or the message, made with a format.
template <class... A>
std::unexpected<Error> Failf(const codes::Code& c, fmt::format_string<A...> detail, A&&... a) {
    return Fail(c, fmt::format(detail, std::forward<A>(a)...));
}
template <class... A>
std::unexpected<Error> FailMessagef(const codes::Code& c, fmt::format_string<A...> message, A&&... a) {
    return FailMessage(c, fmt::format(message, std::forward<A>(a)...));
}

// The text of errno as the system says it, for file errors ("open /x: No such file or directory").
std::string SysError(std::string_view op, std::string_view path, int err);

}  // namespace studio

// Returns the error of a Result from the enclosing function; otherwise the expression's value,
// or nothing for a Result<>, so `auto x = TRY(f());` and `TRY(g());` both read.
#define TRY(expr)                                                      \
    __extension__({                                                    \
        auto&& try_result_ = (expr);                                   \
        if (!try_result_) return std::unexpected(try_result_.error()); \
        std::move(try_result_).value();                                \
    })

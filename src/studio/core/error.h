#pragma once
// Failures are values: the text starts with an upper-case code ("PROJECT_NOT_FOUND"), optionally
// followed by ":" and detail or ": " and a message. The HTTP layer derives code and status from it.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace studio {

struct Error {
    std::string text;
    // The code is the text up to its first ':' or ' ' (the whole text when there is none at
    // position 1 or later).
    std::string Code() const;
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

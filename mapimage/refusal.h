// Refusal: the one way a core says no. It carries the message the program shows
// (spelled as the program always has) and, where there is one, the reason behind
// it, such as the system's error text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace quillmark {

struct Refusal {
  std::string message;
  std::string reason;  // empty: none
  // Where a recipe's step was refused: its number, from 1, and its own message.
  std::optional<std::size_t> step;
  std::string stepMessage;

  explicit Refusal(std::string message_, std::string reason_ = std::string())
      : message(std::move(message_)), reason(std::move(reason_)) {}
  bool operator==(const Refusal& other) const {
    return message == other.message && reason == other.reason && step == other.step;
  }
};

}  // namespace quillmark

namespace quillmark::passing {

// The value half of a std::variant<Refusal, T>, for QUILLMARK_TRY.
template <typename Result>
auto& ValueOf(Result& result) {
  static_assert(std::variant_size_v<std::remove_reference_t<Result>> == 2, "a std::variant<Refusal, T>");
  return std::get<1>(result);
}

}  // namespace quillmark::passing

// Passing a refusal on: `QUILLMARK_TRY(name, expression);` evaluates the
// expression, a std::variant<Refusal, T>, and either returns its refusal from the
// calling function (whose result takes a Refusal) or binds `name` to its value.
// Only where the refusal is handled, and not passed on, is it unwrapped by hand.
// NOLINTBEGIN(bugprone-macro-parentheses): `name` is a declared name
#define QUILLMARK_TRY(name, expression)                                                                 \
  auto&& name##OrRefusal = (expression);                                                                \
  if (auto* name##Refusal = std::get_if<::quillmark::Refusal>(&name##OrRefusal)) return *name##Refusal; \
  [[maybe_unused]] auto& name = ::quillmark::passing::ValueOf(name##OrRefusal)
// NOLINTEND(bugprone-macro-parentheses)

// Refusal: the one way a core says no. It carries the message the program shows
// (spelled as the program always has) and, where there is one, the reason behind
// it, such as the system's error text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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

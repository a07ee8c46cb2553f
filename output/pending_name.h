// The temporary name of an output map while it is given its name, and the
// signal handlers that remove it when the program is ended meanwhile.
#pragma once

#include <csignal>

#include <array>
#include <cstddef>
#include <string>

namespace quillmark {

// The handlers are in place only while an output map is being made.
class PendingName {
 public:
  // A signal the user chose to ignore (nohup, trap '' INT) stays ignored.
  PendingName();
  ~PendingName();
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;

  // Hands the name to the signal handler; false for a name too long to hold.
  bool Set(const std::string& name);
  void Clear();

  // Holds the signals back while a name comes into being and is handed over.
  class Held {
   public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    sigset_t saved_{};
  };

  static constexpr std::size_t kSignals = 3;

 private:
  std::array<struct sigaction, kSignals> saved_{};
  std::array<bool, kSignals> installed_{};
};

// A short temporary name in the folder, so that any output name the file system
// takes leaves room for it.
std::string TemporaryName(const std::string& folder);

}  // namespace quillmark

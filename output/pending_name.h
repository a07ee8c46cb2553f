// The temporary name of an output map while it is given its name, and the
// signal handlers that remove it when the program is ended meanwhile.
//
// A temporary name says whose it is: ".qm-HOST-PID-RANDOM", HOST a hash of the
// machine's name, PID the writer's process. A kill that no handler sees (SIGKILL,
// a power cut) leaves the file behind; the next write to the folder removes the
// files of this machine whose process is gone. The process number alone cannot
// tell that: a writer in another process namespace (a sandboxed copy of the
// program) has a number this one does not see. So the writer holds a lock on
// its temporary file for as long as it has the name, and a file that is locked
// is never taken.
#pragma once

#include <csignal>

#include <cstddef>
#include <string>
#include <vector>

namespace quillmark {

// The handlers are in place only while an output map is being made, for every
// signal that would end the program and that it neither ignores nor handles
// itself (nohup, trap '' INT, a handler of the program's own: each stays).
class PendingName {
 public:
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

 private:
  struct Saved {
    int signal = 0;
    struct sigaction action {};
  };
  std::vector<Saved> saved_;
};

// A short temporary name in the folder, so that any output name the file system
// takes leaves room for it.
std::string TemporaryName(const std::string& folder);

// A descriptor of the file open at `fd` that holds the writer's lock on it (an
// exclusive flock, released when the descriptor is closed); -1 where it cannot.
int HoldWritersLock(int fd);

// Removes the temporary files this machine's writers left in the folder whose
// process is gone and that no writer holds locked; the number removed.
int RemoveLeftTemporaries(const std::string& folder);

// The signals that end the program unless it ignores or handles them, which the
// clean-up handles: termination (HUP, INT, PIPE, ALRM, TERM, USR1, USR2, POLL,
// PROF, VTALRM, PWR, STKFLT, the real-time ones) and the core-dumping QUIT and
// XCPU. XFSZ is ignored by both programs from the start, so a file-size limit is
// a failed write instead.
std::vector<int> SignalsThatEndTheProgram();

}  // namespace quillmark

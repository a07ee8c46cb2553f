// The temporary name and its clean-up. The name is kept where the signal handler
// may read it: a fixed buffer and a lock-free flag set once the name is whole.
#include "output/pending_name.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <random>

namespace quillmark {
namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary name of the write in progress, for the signal handler alone. The
// handler may run in any thread of the window, so the flag is a lock-free atomic
// that is set only once the name is whole.
char pendingName[PATH_MAX + 1];
std::atomic<int> pendingNamed{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flag");

extern "C" void RemovePendingAndEnd(int signal) {
  if (pendingNamed) ::unlink(pendingName);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

static_assert(std::size(kCleanedSignals) == PendingName::kSignals, "a saved action for each cleaned signal");

PendingName::PendingName() {
  struct sigaction action {};
  action.sa_handler = RemovePendingAndEnd;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    struct sigaction current {};
    installed_[i] = ::sigaction(kCleanedSignals[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
                    ::sigaction(kCleanedSignals[i], &action, &saved_[i]) == 0;
  }
}

PendingName::~PendingName() {
  Clear();
  for (std::size_t i = 0; i < std::size(kCleanedSignals); ++i) {
    if (installed_[i]) ::sigaction(kCleanedSignals[i], &saved_[i], nullptr);
  }
}

bool PendingName::Set(const std::string& name) {
  if (name.size() > PATH_MAX) return false;
  pendingNamed = 0;
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  pendingNamed = 1;
  return true;
}

void PendingName::Clear() { pendingNamed = 0; }

PendingName::Held::Held() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kCleanedSignals) sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

PendingName::Held::~Held() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

std::string TemporaryName(const std::string& folder) {
  static std::mt19937 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/.qm";
  for (int i = 0; i < 6; ++i) name += kLetters[generator() % (sizeof(kLetters) - 1)];
  return name;
}

}  // namespace quillmark

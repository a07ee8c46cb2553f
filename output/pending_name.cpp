// The temporary name and its clean-up. The name is kept where the signal handler
// may read it: a fixed buffer and a lock-free flag set once the name is whole.
#include "output/pending_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quillmark {
namespace {

constexpr char kPrefix[] = ".qm-";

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

sigset_t CleanedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : SignalsThatEndTheProgram()) sigaddset(&set, signal);
  return set;
}

// The machine's part of a temporary name: writers on other machines (of a shared
// folder) have other process numbers.
const std::string& HostPart() {
  static const std::string host = [] {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* c = name; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hash);
    return std::string(text);
  }();
  return host;
}

// The writer's process of a temporary name of this machine, or 0.
pid_t WriterOf(const char* name) {
  const std::string mine = kPrefix + HostPart() + "-";
  if (std::strncmp(name, mine.c_str(), mine.size()) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name + mine.size(), &end, 10);
  if (end == name + mine.size() || *end != '-' || pid <= 0 || pid > INT_MAX) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::vector<int> SignalsThatEndTheProgram() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                              SIGUSR2, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGPWR};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

PendingName::PendingName() {
  struct sigaction action {};
  action.sa_handler = RemovePendingAndEnd;
  sigemptyset(&action.sa_mask);
  for (const int signal : SignalsThatEndTheProgram()) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    Saved saved{signal, {}};
    if (::sigaction(signal, &action, &saved.action) == 0) saved_.push_back(saved);
  }
}

PendingName::~PendingName() {
  Clear();
  for (const Saved& saved : saved_) ::sigaction(saved.signal, &saved.action, nullptr);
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
  const sigset_t set = CleanedSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

PendingName::Held::~Held() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

std::string TemporaryName(const std::string& folder) {
  static std::mt19937 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + "/" + kPrefix + HostPart() + "-" + std::to_string(::getpid()) + "-";
  for (int i = 0; i < 6; ++i) name += kLetters[generator() % (sizeof(kLetters) - 1)];
  return name;
}

int HoldWritersLock(int fd) {
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock < 0) return -1;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return -1;
  }
  return lock;
}

namespace {

// Whether a writer holds the file locked; opened without following a link, and
// without waiting on a FIFO put in its place.
bool HeldByAWriter(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;  // not ours to tell
  struct stat file {};
  const bool regular = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
  const bool held = !regular || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

int RemoveLeftTemporaries(const std::string& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const pid_t writer = WriterOf(entry->d_name);
    if (writer == 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to tell
    struct stat file {};
    if (::fstatat(::dirfd(entries), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) {
      continue;
    }
    if (HeldByAWriter(::dirfd(entries), entry->d_name)) continue;
    if (::unlinkat(::dirfd(entries), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(entries);
  return removed;
}

}  // namespace quillmark

// Preloaded into the window by the X session test (LD_PRELOAD): a flush of a file
// of a map's size that has no name yet (the output map before it is named) takes
// SLOW_FLUSH_SECONDS longer, as on a slow disk. Every other flush (the settings'
// small files, which Qt writes unnamed too) is left alone.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr off_t kSmallestMap = 8192;

void WaitIfUnnamed(int fd) {
  struct stat file {};
  const char* seconds = std::getenv("SLOW_FLUSH_SECONDS");
  if (seconds != nullptr && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink == 0 &&
      file.st_size >= kSmallestMap) {
    ::sleep(static_cast<unsigned>(std::atoi(seconds)));
  }
}

template <typename Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  WaitIfUnnamed(fd);
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  WaitIfUnnamed(fd);
  return next(fd);
}

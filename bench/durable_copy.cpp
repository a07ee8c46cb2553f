// durable_copy SOURCE OUTPUT: the benchmarks' baseline, the cheapest write of a map
// that is as safe as the program's own: an unnamed file in the output's folder, a
// copy of the whole source by the kernel (copy_file_range), fdatasync, a
// temporary name, a rename over the output, and a flush of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string output = argv[2];
  const std::string folder = output.find('/') == std::string::npos ? "." : output.substr(0, output.rfind('/'));
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (in < 0 || ::fstat(in, &status) != 0) return 1;
  const int out = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  for (off_t left = status.st_size; left > 0;) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (copied <= 0) return 1;
    left -= copied;
  }
  if (::fdatasync(out) != 0) return 1;
  const std::string name = output + ".durable";
  const std::string self = "/proc/self/fd/" + std::to_string(out);
  ::unlink(name.c_str());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return 1;
  if (::rename(name.c_str(), output.c_str()) != 0) return 1;
  ::close(out);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) return 1;
  ::close(dir);
  return 0;
}

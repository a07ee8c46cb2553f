// Any bytes read as the template file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/run_folder.h"
#include "plugins/plugin_templates.h"

namespace {

// The file the bytes are read from, in memory where the machine has /dev/shm; its
// name has the same length whatever the PID (see PidText).
const std::string& FilePath() {
  static const std::string path = [] {
    const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/quillmark-templates-" + quillmark::fuzzing::PidText() + ".xml";
  }();
  return path;
}

extern "C" void RemoveFile() { std::remove(FilePath().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = std::atexit(RemoveFile) == 0;
  (void)registered;
  std::FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (!file) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return 0;
  for (const char* code : {"vehi", "weap", "snd!", "struct", ""})
    (void)quillmark::ReadPluginTemplates(FilePath(), code);
  return 0;
}

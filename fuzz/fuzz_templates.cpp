// Any bytes read as the template file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/run_folder.h"
#include "plugins/plugin_templates.h"

namespace {

// The file the bytes are read from, in the run's folder, which goes with the run.
const std::string& FilePath() {
  static const std::string path = (quillmark::fuzzing::RunFolder("quillmark-templates") / "plugin.xml").string();
  return path;
}

}  // namespace

// The folder is made before the first input, so that every input meets the same
// files.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)FilePath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (!file) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) return 0;
  for (const char* code : {"vehi", "weap", "snd!", "struct", ""})
    (void)quillmark::ReadPluginTemplates(FilePath(), code);
  return 0;
}

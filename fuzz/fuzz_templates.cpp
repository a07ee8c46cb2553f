// Any bytes read as the template file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/plugin_templates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  for (const char* code : {"vehi", "weap", "snd!", "struct", ""}) quillmark::ParsePluginTemplates(xml, code);
  return 0;
}

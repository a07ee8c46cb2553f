// Any bytes opened as a map, and its classes listed.
#include <cstddef>
#include <cstdint>
#include <set>

#include "mapimage/map_source.h"
#include "tests/support/byte_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillmark::MapSource source;
  if (quillmark::LoadMapBytes(source, quillmark::ByteImage::FromBytes({data, data + size}))) return 0;
  // A few classes of its own besides those every map is asked for: listing each of
  // hundreds of classes would cost the run its speed and reach nothing new.
  std::set<std::string> classes = {"vehi", "weap", "ant!", ""};
  for (const auto& tag : source.tags) {
    if (classes.size() >= 8) break;
    classes.insert(std::string(tag.classCode.begin(), tag.classCode.end()));
  }
  for (const auto& code : classes) (void)quillmark::ListTags(source, code);
  return 0;
}

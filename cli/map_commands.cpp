// The commands on a whole map: info, tags and sign.
#include "cli/command.h"
#include "cli/output.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "output/carry_out.h"

namespace quillmark::cli {

CommandResult Info(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const auto stored = StoredSignature(*map.bytes, map.size());
  const auto computed = ComputeSignature(*map.bytes, map.size());
  if (!computed) return Refusal(kMapFileUnreadable, in.map + " could not be read whole");
  PrintInfo({map.size(), map.magic, map.tags.size(), stored, stored && *stored == *computed});
  return 0;
}

CommandResult Tags(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  PrintTags(ListTags(map, in.Get("class", "vehi")));
  return 0;
}

CommandResult Sign(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const std::string output = in.Get("output", OutputMapPath(in.map));
  auto prepared = PrepareCopy(map, output, InputFiles(in.map));
  if (auto* refusal = std::get_if<Refusal>(&prepared)) return *refusal;
  auto done = Commit(std::move(std::get<PreparedChange>(prepared)), true);
  if (auto* refusal = std::get_if<Refusal>(&done)) return *refusal;
  in.writtenMap = output;
  PrintSigned(output, std::get<WriteDone>(done).rebuild.signature);
  return 0;
}

}  // namespace quillmark::cli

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
  const auto computed = ComputeSignatureOrWhy(*map.bytes, map.size());
  if (const auto* reason = std::get_if<std::string>(&computed))
    return Refusal(kMapFileUnreadable, in.map + ": " + *reason);
  PrintInfo({map.size(), map.magic, map.tags.size(), stored, stored && *stored == std::get<std::uint32_t>(computed)});
  return 0;
}

CommandResult Tags(const Invocation& in) {
  MapSource map;
  if (auto refusal = OpenMapFile(map, in.map)) return *refusal;
  const auto listed = ListTags(map, in.Get("class", "vehi"));
  if (const auto* refusal = std::get_if<Refusal>(&listed)) return *refusal;
  PrintTags(std::get<std::vector<std::string>>(listed));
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

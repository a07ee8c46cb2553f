// Rebuild, then write.
#include "editor/carry_out.h"

#include "mapimage/signature.h"

namespace quillmark {

std::variant<Refusal, InsertionDone> CarryOutInsertion(WorkingCopy& copy, const InsertionPlan& plan,
                                                       const MapSource& otherMap, const InputFiles& inputs,
                                                       const std::string& outputPath, const WriteAllFn& writeAll,
                                                       bool sign) {
  const auto rebuild = Rebuild(copy, plan, otherMap);
  if (!rebuild) return Refusal(kFatal);
  if (sign && !SignMap(copy.image, rebuild->newSize)) return Refusal(kFatal);
  if (auto refusal = WriteOutputMap(copy.image, rebuild->newSize, outputPath, inputs, writeAll)) return *refusal;
  return InsertionDone{*rebuild, outputPath};
}

}  // namespace quillmark

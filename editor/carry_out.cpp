// Rebuild, then write.
#include "editor/carry_out.h"

namespace quillmark {

std::variant<Refusal, InsertionDone> CarryOutInsertion(WorkingCopy& copy, const InsertionPlan& plan,
                                                       const MapSource& otherMap, const InputFiles& inputs,
                                                       const std::string& outputPath, const WriteAllFn& writeAll) {
  const auto rebuild = Rebuild(copy, plan, otherMap);
  if (!rebuild) return Refusal(kFatal);
  if (auto refusal = WriteOutputMap(copy.image, rebuild->newSize, outputPath, inputs, writeAll)) return *refusal;
  return InsertionDone{*rebuild, outputPath};
}

}  // namespace quillmark

// One confirmed insertion from start to end: the rebuild and the atomic write. The
// window and quillmark-cli both call this, so the same request writes the same bytes.
#pragma once

#include <string>
#include <variant>

#include "editor/insertion.h"
#include "editor/output_file.h"

namespace quillmark {

struct InsertionDone {
  RebuildResult rebuild;
  std::string outputPath;
};

// With `sign`, the written map carries its signature (mapimage/signature.h). On
// failure the message says why; the caller then takes the fatal path.
std::variant<Refusal, InsertionDone> CarryOutInsertion(WorkingCopy& copy, const InsertionPlan& plan,
                                                       const MapSource& otherMap, const InputFiles& inputs,
                                                       const std::string& outputPath,
                                                       const WriteAllFn& writeAll = WriteAllToDescriptor,
                                                       bool sign = false);

}  // namespace quillmark

// One confirmed change from start to end: the edits made in the working copy and
// the atomic write. The window and quillmark-cli both call this, so the same
// request writes the same bytes.
#pragma once

#include <string>
#include <variant>

#include "editor/output_file.h"
#include "editor/rebuild.h"
#include "editor/staging.h"

namespace quillmark {

struct WriteDone {
  RebuildResult rebuild;
  std::string outputPath;
};

// With `sign`, the written map carries its signature (mapimage/signature.h). On
// failure the message says why; the caller then takes the fatal path.
std::variant<Refusal, WriteDone> CarryOut(WorkingCopy& copy, const Edits& edits, const InputFiles& inputs,
                                          const std::string& outputPath,
                                          const WriteAllFn& writeAll = WriteAllToDescriptor, bool sign = false);

}  // namespace quillmark

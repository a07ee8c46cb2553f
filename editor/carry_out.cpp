// Rebuild, then write.
#include "editor/carry_out.h"

#include "editor/insertion.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"
#include "mapimage/signature.h"

namespace quillmark {

// Edits the working copy in memory, signs it if asked, then writes it out, stopping at the first
// refusal; a late failure leaves the image changed.
std::variant<Refusal, WriteDone> CarryOut(WorkingCopy& copy, const Edits& edits, const InputFiles& inputs,
                                          const std::string& outputPath, const WriteAllFn& writeAll, bool sign) {
  copy.staged.reset();  // from here on the working copy no longer holds the file on disk
  // Raised before the edits run, so it covers the new length even if they fail; a higher earlier
  // mark stays.
  copy.dirtyEnd = std::max(copy.dirtyEnd, edits.length);
  if (!ApplyEdits(edits, copy.image)) return Refusal(kFatal);
  copy.length = edits.length;
  RebuildResult result;
  result.newSize = edits.length;
  // An in-place rebuild keeps the length, giving false; growth from 131072 to 196608 gives true.
  result.expanded = edits.length > edits.stagedLength;
  result.headSig = HexOfOutputBytes(copy.image, map_format::kFileSizeField, 4).value_or(std::string());
  if (sign && !SignMap(copy.image, edits.length)) return Refusal(kFatal);
  if (auto refusal = WriteOutputMap(copy.image, edits.length, outputPath, inputs, writeAll)) return *refusal;
  return WriteDone{result, outputPath};
}

}  // namespace quillmark

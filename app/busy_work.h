// Long work (a write and its flush, a scan of a large tag) on a thread of its own,
// while the window's event loop goes on: the window repaints, its menus open, and
// the cursor shows that the program is busy.
#pragma once

#include <functional>

namespace quillmark {

// Runs `work` on another thread and returns once it has ended; an exception it
// throws is thrown here. Meanwhile events are handled as usual: the caller
// disables whatever could change the work's request.
void RunWhileBusy(const std::function<void()>& work);

}  // namespace quillmark

#pragma once

namespace quillmar::platform {

// Names the calling thread as debuggers and process listings show it. Linux keeps the first 15
// bytes; a failure leaves the thread unnamed.
void set_current_thread_name(const char* name);

}  // namespace quillmar::platform

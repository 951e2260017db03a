/*
 * Closes the window the command came from, replying null or the close error's text.
 */
#include "window_commands.hpp"

namespace quillmar::app {

Reply cmd_close_window(Context& ctx, Args&) {
  Status closed = ctx.handle->close_window(ctx.window_label);
  if (!closed) return Reply::error(closed.error().display());
  return Reply::null();
}

}  // namespace quillmar::app

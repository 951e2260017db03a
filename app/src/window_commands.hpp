/*
 * Declares the close_window command handler, which closes the calling window.
 */
#pragma once

#include "command.hpp"

namespace quillmar::app {

Reply cmd_close_window(Context& ctx, Args& args);

}  // namespace quillmar::app

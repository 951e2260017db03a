/*
 * Declares the command handlers that connect to and disconnect from a broker.
 */
#pragma once

#include "command.hpp"

namespace quillmar::app {

Reply cmd_connect(Context& ctx, Args& args);
Reply cmd_disconnect(Context& ctx, Args& args);

}  // namespace quillmar::app

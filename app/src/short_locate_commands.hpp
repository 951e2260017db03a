/*
 * Declares the four short-locate command handlers, each taking the context and parsed arguments.
 */
#pragma once

#include "command.hpp"

namespace quillmar::app {

Reply cmd_get_short_locate_destinations(Context& ctx, Args& args);
Reply cmd_request_short_locate(Context& ctx, Args& args);
Reply cmd_accept_short_locate(Context& ctx, Args& args);
Reply cmd_decline_short_locate(Context& ctx, Args& args);

}  // namespace quillmar::app

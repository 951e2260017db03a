/*
 * Declares the get_state command handler, which replies with connection and state.
 */
#pragma once

#include "command.hpp"

namespace quillmar::app {

Reply cmd_get_state(Context& ctx, Args& args);

}  // namespace quillmar::app

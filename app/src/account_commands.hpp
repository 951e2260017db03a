/*
 * Declares the switch_account body for the dispatcher's table.
 */
#pragma once

#include "command.hpp"

namespace quillmar::app {

Reply cmd_switch_account(Context& ctx, Args& args);

}  // namespace quillmar::app

#pragma once

#include <string_view>
#include <vector>

namespace quillmar::app {

// The dispatcher's command names, in the order they are compared.
std::vector<std::string_view> command_names();

}  // namespace quillmar::app

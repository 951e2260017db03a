/*
 * Holds Reply's JSON-string constructor and the shared join-failure reply used by command bodies.
 */
#include "command.hpp"

#include <utility>

#include <fmt/format.h>

#include "json/writer.hpp"

namespace quillmar::app {

Reply Reply::string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return {true, std::move(out)};
}

Reply join_error_reply(const JoinError& e) { return Reply::error(fmt::format("Task join error: {}", e.description)); }

}  // namespace quillmar::app

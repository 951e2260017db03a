#pragma once

#include <iosfwd>
#include <string>
#include <variant>

#include <tl/expected.hpp>

namespace quillmar::gui {

// The command line: quillmar-gui [-d|--debug] [-h|--help].
struct Args {
  bool debug = false;
};

// Parses the process's command line. Help and argument errors print the parser's text (help to
// `out`, errors to `err`) and give the exit code the process must end with.
std::variant<Args, int> parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// -d/--debug sets QUILLMAR_DEBUG to "1" before anything reads the debug switch; without the flag
// the variable is left as the environment gave it. Fails with a text naming the variable.
tl::expected<void, std::string> apply_debug_flag(const Args& args);

}  // namespace quillmar::gui

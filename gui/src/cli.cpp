#include "cli.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include <CLI/CLI.hpp>

namespace quillmar::gui {

std::variant<Args, int> parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Args args;
  CLI::App cli{"Kastrivel Trader GUI", "quillmar-gui"};
  cli.add_flag("-d,--debug", args.debug, "Enable debug logging to stderr");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e, out, err);
  }
  return args;
}

tl::expected<void, std::string> apply_debug_flag(const Args& args) {
  if (!args.debug) return {};
#ifdef _WIN32
  if (::_putenv_s("QUILLMAR_DEBUG", "1") != 0) {
#else
  if (::setenv("QUILLMAR_DEBUG", "1", 1) != 0) {
#endif
    return tl::unexpected<std::string>(std::string("Failed to set environment variable QUILLMAR_DEBUG to \"1\": ") +
                                       std::strerror(errno));
  }
  return {};
}

}  // namespace quillmar::gui

/*
 * Finds, reads, parses and writes the TOML settings file, turning each failure into a
 * BrokerError::config message instead of letting an exception escape the public functions. Loading
 * runs config_path, then load_config_from, then parse_config_text, checking existence, directory,
 * open errors, read errors and UTF-8 before the TOML is parsed. Writing goes through
 * write_config_to: it creates the private parent folders, serialises with config_to_toml, follows
 * a symlinked file to its target and replaces the contents while holding a process-wide mutex.
 * load_config_at_start takes the user name and password out of the loaded record, stores them in
 * the credential store, rewrites the file without them and overwrites the local copies before
 * returning.
 */
#include "config/config.hpp"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/credentials.hpp"
#include "config/diag.hpp"
#include "config/toml_writer.hpp"
#include "platform/settings_folder.hpp"
#include "util/utf8.hpp"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// Builds the path from a u8string so the bytes are read as UTF-8 on every platform, not in the
// native narrow encoding.
fs::path path_from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Serialises every write of the settings file in this process.
std::mutex& write_mutex() {
  // Allocated once and never deleted, so the mutex stays usable even for a write made during
  // static destruction at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

std::string os_text(const std::error_code& ec) { return ec.message(); }

Status write_config_to(const Config& config, const fs::path& path) {
  if (path.has_parent_path()) {
    // The settings folder also holds the order journal: it is the user's alone.
    if (const std::error_code ec = platform::create_private_folders(path.parent_path())) {
      return fail(BrokerError::config(fmt::format("Failed to create config directory {}: {}",
                                                  path_display(path.parent_path()), os_text(ec))));
    }
  }
  auto text = config_to_toml(config);
  if (!text) return fail(BrokerError::config(fmt::format("Failed to serialize config: {}", text.error())));

  // A settings file kept as a link elsewhere stays a link: the file it points to is replaced.
  fs::path target = path;
  std::error_code link_ec;
  // If symlink_status or canonical fails, link_ec is set and target keeps the original path, so
  // the write still goes to the path as given.
  if (fs::is_symlink(fs::symlink_status(path, link_ec))) {
    fs::path resolved = fs::canonical(path, link_ec);
    if (!link_ec) target = std::move(resolved);
  }

  // The lock covers only the replacement; creating the folders and serialising run before it,
  // unguarded.
  std::lock_guard<std::mutex> lock(write_mutex());
  if (const std::error_code ec = platform::replace_file_contents(target, *text)) {
    // The message names the path as passed in, not the resolved link target.
    return fail(BrokerError::config(fmt::format("Failed to write {}: {}", path_display(path), os_text(ec))));
  }
  return {};
}

// Overwrites a secret before its memory is given back.
void wipe(std::optional<std::string>& s) {
  if (!s) return;
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing stores as dead
  // just before reset frees the buffer.
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s.reset();
}

}  // namespace

std::string path_display(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

Result<fs::path> config_path() {
  auto base = platform::settings_base_folder();
  if (!base) return fail(BrokerError::config("Cannot determine APPDATA directory"));
  return *base / "quillmar" / "config.toml";
}

Result<Config> parse_config_text(std::string_view text, const fs::path& path_for_messages) {
  auto config = read_config_text(text);
  if (!config) {
    return fail(BrokerError::config(fmt::format("Failed to parse {}: {}", path_display(path_for_messages), config.error())));
  }
  return std::move(*config);
}

Result<Config> load_config_from(const fs::path& path) {
  const std::string shown = path_display(path);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A status error and a missing file give the same "not found" text, with the path filled into
  // both placeholders.
  if (ec || !fs::exists(st)) {
    return fail(BrokerError::config(fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }
  if (fs::is_directory(st)) {
    return fail(BrokerError::config(
        fmt::format("Failed to read {}: {}", shown, std::make_error_code(std::errc::is_a_directory).message())));
  }
  // errno is cleared first so a value left by an earlier call is not reported; if the open fails
  // without setting errno, the text falls back to "cannot open file".
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    const std::string why = err != 0 ? std::error_code(err, std::generic_category()).message() : "cannot open file";
    return fail(BrokerError::config(fmt::format("Failed to read {}: {}", shown, why)));
  }
  // Binary mode hands the bytes to the UTF-8 check unchanged, with no newline translation.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() counts as a read error; the end-of-file flags set by reading to the end are
  // expected.
  if (in.bad()) return fail(BrokerError::config(fmt::format("Failed to read {}: read error", shown)));
  if (!utf8::valid(text)) {
    return fail(BrokerError::config(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown)));
  }
  return parse_config_text(text, path);
}

Result<Config> load_config() {
  // Exceptions thrown by the filesystem calls or by allocation become a config error instead of
  // leaving the function.
  try {
    auto path = config_path();
    if (!path) return fail(path.error());
    return load_config_from(*path);
  } catch (const std::exception& e) {
    return fail(BrokerError::config(fmt::format("Failed to read config: {}", e.what())));
  }
}

Status write_config(const Config& config, std::optional<std::string> path) {
  try {
    // A non-empty path is used as given; an empty string falls back to config_path, the same as no
    // path.
    if (path && !path->empty()) return write_config_to(config, path_from_utf8(*path));
    auto where = config_path();
    if (!where) return fail(where.error());
    return write_config_to(config, *where);
  } catch (const std::exception& e) {
    return fail(BrokerError::config(fmt::format("Failed to write config: {}", e.what())));
  }
}

std::optional<Config> load_config_at_start() {
  try {
    auto path = config_path();
    if (!path) return std::nullopt;
    auto loaded = load_config_from(*path);
    if (!loaded) return std::nullopt;
    Config config = std::move(*loaded);

    // From here on the record never holds the credentials, whichever of them the file had.
    std::optional<std::string> user = std::move(config.broker.username);
    std::optional<std::string> password = std::move(config.broker.password);
    config.broker.username.reset();
    config.broker.password.reset();

    // If either value is missing or empty, nothing is stored and the file is not rewritten, but
    // the returned record still has both removed.
    if (user && password && !user->empty() && !password->empty()) {
      // Rewrites the file without the two keys only once both are stored; a failure leaves it as
      // it was, and the trader is told the password is still there (never the password itself).
      Status moved = save_credentials(*user, *password);
      // The rewrite runs only after the credentials were stored; the first failure of the two is
      // the one reported.
      if (moved) moved = write_config_to(config, *path);
      if (!moved) {
        diag_line(fmt::format("[config] The broker password is still in the settings file {}: moving it to the "
                              "credential store failed: {}",
                              path_display(*path), moved.error().text()));
      }
    }
    // Both copies are overwritten on every path through this block, whether or not the move
    // succeeded.
    wipe(user);
    wipe(password);
    return config;
  } catch (...) {
    // Any exception, of whatever type, becomes std::nullopt, keeping the start silent.
    return std::nullopt;
  }
}

}  // namespace quillmar

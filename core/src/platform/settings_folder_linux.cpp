#include "platform/settings_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/environment.hpp"

namespace quillmar::platform {
namespace {

// The variable's value when it is set, not empty and valid Unicode; an empty one would make the
// settings land in whatever the working folder happens to be.
std::optional<std::string> usable_env(const char* name) {
  auto v = environment_text(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> settings_base_folder() {
  if (auto appdata = usable_env("APPDATA")) return std::filesystem::path(*appdata);
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (auto xdg = usable_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = usable_env("HOME")) return std::filesystem::path(*home) / ".config";
  return std::nullopt;
}

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_folders(folder.parent_path())) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const std::error_code failed = last_error();
    // Another process may have made it meanwhile; its mode is then its own.
    if (failed.value() == EEXIST && std::filesystem::is_directory(folder, ec)) return {};
    return failed;
  }
  // mkdir filtered the mode through the umask, which may have taken the owner's bits too.
  if (::chmod(folder.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code create_private_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? std::error_code() : last_error();
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));

  // Keep the permissions the old file had; a new file gets the usual mode under the umask.
  mode_t mode = 0666;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  // open() filtered the mode through the umask; the old file's mode is restored as it was. A
  // failure here only leaves the stricter mode.
  bool restored = mode == 0666 || ::fchmod(fd, mode) == 0;
  static_cast<void>(restored);

  std::error_code ec = write_all(fd, text);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(tmp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(tmp.c_str());
    return ec;
  }

  // Make the rename itself durable; the new text is complete whatever happens here.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace quillmar::platform

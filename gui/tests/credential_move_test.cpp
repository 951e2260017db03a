/*
 * Tests that loading settings at start moves the broker user name and password out of the settings
 * file into the credential store, and what happens when that fails. The fixture installs an
 * in-memory store before each test and removes it afterwards. Each case makes a fresh store, may
 * break writes for one key or cap the file size so the file rewrite fails, then writes the
 * settings and loads them. In every case the loaded config has no credentials. On success the file
 * loses the password and the store holds it. On failure the file is unchanged and exactly one log
 * line, without the password, reports it.
 */
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/credential_store.hpp"
#include "testing/memory_credential_store.hpp"
#include "testing/settings_folder.hpp"
#include "testing/captured_lines.hpp"

namespace quillmar {
namespace {

constexpr const char* kPassword = "pa55-w0rd";

// Writes larger than a few bytes fail while it lives (root ignores file permissions, not this).
class SmallFileLimit {
 public:
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
  // process.
  SmallFileLimit() {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    // Only the soft limit drops to 8 bytes, so the saved limits can be set back later.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Puts the old limit back before the old signal handler, so no write in between can raise the
  // signal.
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }
  // Copying is deleted: two copies would each restore the same limits and handler.
  SmallFileLimit(const SmallFileLimit&) = delete;
  SmallFileLimit& operator=(const SmallFileLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_signal_ = SIG_DFL;
};

class CredentialMove : public testing::SettingsFolderTest {
 protected:
  void SetUp() override { platform::set_credential_store_for_tests(store_); }
  void TearDown() override { platform::set_credential_store_for_tests(nullptr); }

  std::shared_ptr<testing::MemoryCredentialStore> store_ = std::make_shared<testing::MemoryCredentialStore>();
};

// A move at start that fails leaves the password in the file and says so once, without the
// password; the program still starts with the settings, credentials taken out.
TEST_F(CredentialMove, AFailedMoveSaysThePasswordIsStillInTheFile) {
  struct Case {
    const char* name;
    std::function<void(testing::MemoryCredentialStore&)> break_store;
    bool limit_file_size;
    bool moved;
  };
  const auto down = platform::CredentialError::platform_failure("keyring daemon is down");
  const Case cases[] = {
      {"user name refused", [&](auto& s) { s.fail_writes("username.quillmar", down); }, false, false},
      {"password refused", [&](auto& s) { s.fail_writes("password.quillmar", down); }, false, false},
      {"file rewrite failed", [](auto&) {}, true, false},
      {"moved", [](auto&) {}, false, true},
  };
  const std::string text = std::string("[broker]\nbase_url = \"https://demo.example\"\nusername = \"trader\"\n") +
                           "password = \"" + kPassword + "\"\n";
  for (const auto& c : cases) {
    // A fresh store for each case, so one case's broken writes do not carry into the next.
    store_ = std::make_shared<testing::MemoryCredentialStore>();
    platform::set_credential_store_for_tests(store_);
    c.break_store(*store_);
    testing::write_text(config_file(), text);

    testing::CapturedLines lines;
    std::optional<Config> config;
    {
      // The limit lives only around the load; the next case's `write_text` must be able to write
      // the whole file.
      std::optional<SmallFileLimit> limit;
      if (c.limit_file_size) limit.emplace();
      config = load_config_at_start();
    }

    ASSERT_TRUE(config) << c.name;
    // Credentials are taken out of the config whether or not the move succeeded.
    EXPECT_FALSE(config->broker.username) << c.name;
    EXPECT_FALSE(config->broker.password) << c.name;
    EXPECT_EQ(config->broker.base_url, "https://demo.example") << c.name;
    const std::string file = testing::read_text(config_file());
    if (c.moved) {
      EXPECT_EQ(lines.raw(), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(file.find(kPassword), std::string::npos) << c.name;
      EXPECT_EQ(store_->text("password.quillmar"), kPassword) << c.name;
      continue;
    }
    // A failed move leaves the settings file byte for byte as it was written.
    EXPECT_EQ(file, text) << c.name;
    ASSERT_EQ(lines.raw().size(), 1u) << c.name;
    const std::string line = lines.raw().front();
    // `rfind(..., 0) == 0` tests for a prefix; the failure reason after the colon differs from
    // case to case.
    EXPECT_EQ(line.rfind("[config] The broker password is still in the settings file " +
                              path_display(config_file()) + ": moving it to the credential store failed: ",
                          0),
              0u)
        << line;
    // The password must never appear in the log line.
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quillmar

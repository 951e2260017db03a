#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "platform/credential_store.hpp"

namespace quillmar {
namespace {

using platform::CredentialErrorKind;

// libsecret waits without limit for a prompt when a keyring is locked and nothing can unlock it.
// A hang here must end the run with a clear message instead.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : done_(std::make_shared<std::atomic<bool>>(false)) {
    std::thread([done = done_, limit] {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (std::chrono::steady_clock::now() < deadline) {
        if (done->load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::fputs("keyring test: no answer from the Secret Service (locked keyring or no service?)\n", stderr);
      std::_Exit(1);
    }).detach();
  }
  ~Watchdog() { done_->store(true); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> done_;
};

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // A schema of its own per run keeps the test's items apart from the program's.
    schema_ = "org.quillmar.Test" + std::to_string(::getpid()) + "_" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The session collection needs no unlock prompt, so the test runs against a freshly started
    // keyring without a display; lookups search every collection all the same.
    store_ = platform::make_libsecret_credential_store(schema_, "session");
    platform::set_credential_store_for_tests(store_);
  }
  void TearDown() override {
    for (const char* name : {"username", "password"}) {
      if (auto entry = platform::credential_entry("quillmar", name)) static_cast<void>(store_->remove(*entry));
    }
    platform::set_credential_store_for_tests(nullptr);
  }

  Watchdog watchdog_{std::chrono::seconds(60)};
  std::string schema_;
  std::shared_ptr<platform::CredentialStore> store_;
};

TEST_F(Keyring, SaveLoadOverwriteAndMissingEntries) {
  auto entry = platform::credential_entry("quillmar", "username");
  ASSERT_TRUE(entry);
  auto missing = store_->read(*entry);
  ASSERT_FALSE(missing) << "unexpected item under a fresh schema";
  ASSERT_FALSE(missing.error().kind == CredentialErrorKind::NoStorageAccess)
      << "no Secret Service reachable: " << missing.error().text()
      << " (run under dbus-run-session with an unlocked gnome-keyring-daemon)";
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NoEntry) << missing.error().text();

  auto nothing = load_credentials();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(),
            "Failed to load credentials: No matching entry found in secure storage \u2014 No credentials saved. Open "
            "Settings and enter your broker username/password.");

  auto saved = save_credentials("trader", "first password");
  ASSERT_TRUE(saved) << saved.error().text();
  auto first = load_credentials();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->first, "trader");
  EXPECT_EQ(first->second, "first password");

  const std::string non_bmp_user = "\xF0\x9F\x98\x80 tr\xC3\xA4" "der";
  const std::string non_bmp_password = "\xF0\x90\x8D\x88pw\xE2\x82\xAC";
  ASSERT_TRUE(save_credentials(non_bmp_user, non_bmp_password));
  auto second = load_credentials();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->first, non_bmp_user);
  EXPECT_EQ(second->second, non_bmp_password);

  ASSERT_TRUE(save_credentials("", ""));
  auto empty = load_credentials();
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->first, "");
  EXPECT_EQ(empty->second, "");

  auto password_entry = platform::credential_entry("quillmar", "password");
  ASSERT_TRUE(password_entry);
  ASSERT_TRUE(store_->remove(*password_entry));
  auto no_password = load_credentials();
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error().text(), "Failed to load password from keyring: No matching entry found in secure storage");
  auto removed_twice = store_->remove(*password_entry);
  ASSERT_FALSE(removed_twice);
  EXPECT_EQ(removed_twice.error().kind, CredentialErrorKind::NoEntry);
}

}  // namespace
}  // namespace quillmar

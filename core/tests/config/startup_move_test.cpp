/*
 * Checks how load_config_at_start handles broker credentials found in the config file. When both a
 * username and a password are present and non-empty, it writes them to the credential store and
 * rewrites the file without them. When either is missing or empty, they are left out of the loaded
 * config and the file is kept byte for byte. A failed store write also keeps the file. The fixture
 * installs a fresh in-memory store before each test, so the write counts and entries seen are only
 * those of that test.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/credential_store.hpp"
#include "testing/memory_credential_store.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar {
namespace {

class StartupMove : public testing::SettingsFolderTest {
 protected:
  // The store must be installed before load_config_at_start runs; clearing it afterwards keeps
  // later tests from reaching this fixture's store.
  void SetUp() override { platform::set_credential_store_for_tests(store_); }
  void TearDown() override { platform::set_credential_store_for_tests(nullptr); }

  std::shared_ptr<testing::MemoryCredentialStore> store_ = std::make_shared<testing::MemoryCredentialStore>();
};

// Both values are moved out of the loaded config into the store entries "username.quillmar" and
// "password.quillmar".
TEST_F(StartupMove, BothPresentAreStoredAndLeaveTheFile) {
  testing::write_text(config_file(),
                      "theme = \"dark\"\n[broker]\nbase_url = \"https://demo.example\"\nusername = \"trader\"\n"
                      "password = \"s3cret\"\ncolour = \"red\"\n# note\n[account]\nid = \"ACC-1\"\n");
  auto config = load_config_at_start();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->broker.username);
  EXPECT_FALSE(config->broker.password);
  EXPECT_EQ(store_->text("username.quillmar"), "trader");
  EXPECT_EQ(store_->text("password.quillmar"), "s3cret");

  // The new file is exactly config_to_toml of the loaded config, so keys the config does not
  // model, such as colour, are lost along with the credentials.
  const std::string rewritten = testing::read_text(config_file());
  EXPECT_EQ(rewritten, *config_to_toml(*config));
  EXPECT_EQ(rewritten.find("s3cret"), std::string::npos);
  EXPECT_EQ(rewritten.find("username"), std::string::npos);
  EXPECT_EQ(rewritten.find("colour"), std::string::npos);
  // Reloading the rewritten file with plain load_config must give the same config, so the rewrite
  // loses nothing the config holds.
  auto reread = load_config();
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, *config);
  EXPECT_EQ(reread->theme, "dark");
  EXPECT_EQ(reread->account.id, "ACC-1");
}

TEST_F(StartupMove, IncompleteCredentialsAreDroppedAndTheFileKept) {
  // A missing password, an empty password and an empty username: each counts as incomplete.
  const char* files[] = {
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"pw\"\n",
  };
  for (const char* text : files) {
    testing::write_text(config_file(), text);
    auto config = load_config_at_start();
    ASSERT_TRUE(config) << text;
    EXPECT_FALSE(config->broker.username) << text;
    EXPECT_FALSE(config->broker.password) << text;
    // With either half missing, nothing reaches the store, not even the half that is present.
    EXPECT_EQ(store_->writes(), 0u) << text;
    EXPECT_EQ(testing::read_text(config_file()), text);
  }
}

TEST_F(StartupMove, FailedSaveKeepsTheFile) {
  const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"pw\"\n";
  testing::write_text(config_file(), text);
  // Only the password entry fails; the password stays out of the config, and the file keeps both
  // credentials because the move did not finish.
  store_->fail_writes("password.quillmar", platform::CredentialError::platform_failure("down"));
  auto config = load_config_at_start();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->broker.password);
  EXPECT_EQ(testing::read_text(config_file()), text);
}

}  // namespace
}  // namespace quillmar

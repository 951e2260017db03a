/*
 * Checks how broker credentials are saved to and loaded from the platform credential store, with
 * an in-memory store installed in place of the real one. Username and password live in two
 * entries, username.quillmar and password.quillmar, holding UTF-16LE text. Save writes the
 * username first and stops if that write fails. The fixture captures stderr and requires it to
 * stay empty. Load failures wrap the store's message, and for the username they add a hint chosen
 * by the error kind.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "platform/credential_store.hpp"
#include "platform/stderr.hpp"
#include "testing/memory_credential_store.hpp"

namespace quillmar {
namespace {

using platform::CredentialBlob;
using platform::CredentialError;

constexpr const char* kNoCredentialsHint = "No credentials saved. Open Settings and enter your broker username/password.";
constexpr const char* kKeyringHint = "Check that your OS keyring service is running.";

class Credentials : public ::testing::Test {
 protected:
  // The store and sink are installed before each test and removed after it, so later tests see
  // neither.
  void SetUp() override {
    platform::set_credential_store_for_tests(store_);
    platform::set_stderr_sink_for_tests([this](std::string_view line) { stderr_ += line; });
  }
  void TearDown() override {
    platform::set_stderr_sink_for_tests({});
    platform::set_credential_store_for_tests(nullptr);
    // Nothing of this area ever writes a diagnostic line, least of all one with a secret.
    EXPECT_EQ(stderr_, "");
  }

  // This is shared with the platform layer, so the test reads blobs and injects failures through
  // the same store.
  std::shared_ptr<testing::MemoryCredentialStore> store_ = std::make_shared<testing::MemoryCredentialStore>();
  std::string stderr_;
};

TEST_F(Credentials, SaveThenLoadRoundTrips) {
  // Cases share one store and each save overwrites the last, so the blob check below sees the
  // final case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"trader", "p@ss w\xC3\xB6rd"},
      {"", ""},
      {"\xF0\x9F\x98\x80user", "pw\xF0\x90\x8D\x88\xE2\x82\xAC"},
  };
  for (const auto& [user, password] : cases) {
    ASSERT_TRUE(save_credentials(user, password)) << user;
    auto loaded = load_credentials();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->first, user);
    EXPECT_EQ(loaded->second, password);
  }
  // U+1F600 as a surrogate pair, little-endian, no terminating zero.
  EXPECT_EQ(*store_->blob("username.quillmar"),
            (CredentialBlob{0x3D, 0xD8, 0x00, 0xDE, 'u', 0, 's', 0, 'e', 0, 'r', 0}));
  auto entry = store_->entry("password.quillmar");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->user_name, "password");
  // An entry carries the attribute name as its user name, plus a non-empty comment.
  EXPECT_FALSE(entry->comment.empty());
}

TEST_F(Credentials, LoadFailureTexts) {
  auto nothing = load_credentials();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), BrokerError::config(std::string("Failed to load credentials: No matching entry found in "
                                                             "secure storage \u2014 ") +
                                                 kNoCredentialsHint));

  // With a username but no password entry, the password lookup fails with its own prefix and no
  // hint.
  store_->set_blob("username.quillmar", *platform::utf16le_from_utf8("trader"));
  auto no_password = load_credentials();
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error(),
            BrokerError::config("Failed to load password from keyring: No matching entry found in secure storage"));

  // Three bytes is an odd length, so the blob cannot be UTF-16LE and counts as a bad encoding.
  store_->set_blob("password.quillmar", {'a', 0, 'b'});
  auto odd = load_credentials();
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), BrokerError::config("Failed to load password from keyring: Data is not UTF-8 encoded"));

  // A lone surrogate unit in the username blob cannot be converted, so the username fails with the
  // keyring hint.
  store_->set_blob("username.quillmar", {0x00, 0xDC, 'a', 0});
  auto lone_surrogate = load_credentials();
  ASSERT_FALSE(lone_surrogate);
  EXPECT_EQ(lone_surrogate.error().text(),
            std::string("Failed to load credentials: Data is not UTF-8 encoded \u2014 ") + kKeyringHint);
}

// Username read errors get the prefix "Failed to load credentials" and a hint chosen by kind: the
// no-entry hint, the keyring hint, or for no_storage_access some other text without the keyring
// hint. Password read errors carry no hint.
TEST_F(Credentials, EachStoreErrorKindOnLoad) {
  struct Case {
    CredentialError error;
    std::string store_text;
    std::string hint;
  } cases[] = {
      {CredentialError::platform_failure("Windows ERROR_INVALID_FLAGS"),
       "Platform secure storage failure: Windows ERROR_INVALID_FLAGS", kKeyringHint},
      {CredentialError::no_storage_access("Windows ERROR_NO_SUCH_LOGON_SESSION"),
       "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION", ""},
      {CredentialError::no_entry(), "No matching entry found in secure storage", kNoCredentialsHint},
      {CredentialError::bad_encoding(), "Data is not UTF-8 encoded", kKeyringHint},
      {CredentialError::too_long("target", 32767), "Attribute 'target' is longer than platform limit of 32767 chars",
       kKeyringHint},
      {CredentialError::invalid("target", "cannot be empty"), "Attribute target is invalid: cannot be empty",
       kKeyringHint},
  };
  // A saved pair lets both reads succeed except where fail_reads injects an error.
  ASSERT_TRUE(save_credentials("u", "p"));
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.store_text);
    store_->fail_reads("username.quillmar", c.error);
    auto r = load_credentials();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BrokerErrorKind::Config);
    const std::string prefix = "Failed to load credentials: " + c.store_text + " \u2014 ";
    EXPECT_EQ(r.error().text().rfind(prefix, 0), 0u) << r.error().text();
    if (!c.hint.empty()) {
      EXPECT_EQ(r.error().text(), prefix + c.hint);
    } else {
      EXPECT_GT(r.error().text().size(), prefix.size());
      EXPECT_EQ(r.error().text().find(kKeyringHint), std::string::npos);
    }
    // The username error is cleared first, so the password failure is the one reported.
    store_->fail_reads("username.quillmar", std::nullopt);

    store_->fail_reads("password.quillmar", c.error);
    auto p = load_credentials();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), BrokerError::config("Failed to load password from keyring: " + c.store_text));
    store_->fail_reads("password.quillmar", std::nullopt);
  }
}

TEST_F(Credentials, SaveFailures) {
  store_->fail_writes("username.quillmar", CredentialError::no_storage_access("no session bus"));
  auto user_failed = save_credentials("u", "p");
  ASSERT_FALSE(user_failed);
  EXPECT_EQ(user_failed.error(), BrokerError::config("Failed to save username to keyring: Couldn't access platform "
                                                     "secure storage: no session bus"));
  // writes counts store writes. One write means the save stopped after the failed username.
  EXPECT_EQ(store_->writes(), 1u) << "the password must not be attempted";
  store_->fail_writes("username.quillmar", std::nullopt);

  store_->fail_writes("password.quillmar", CredentialError::platform_failure("Windows error code 5"));
  auto password_failed = save_credentials("new-user", "p");
  ASSERT_FALSE(password_failed);
  EXPECT_EQ(password_failed.error(),
            BrokerError::config("Failed to save password to keyring: Platform secure storage failure: Windows error code 5"));
  // The username written before the password failed stays in the store, because save does not undo
  // it.
  EXPECT_EQ(store_->text("username.quillmar"), "new-user");
}

TEST_F(Credentials, BlobLimitCountsUtf16Units) {
  std::string at_limit;
  // 640 four-byte characters make 640 surrogate pairs: 1280 units, or 2560 bytes, exactly the
  // limit. One more "x" makes 2562 bytes and is refused.
  for (int i = 0; i < 640; ++i) at_limit += "\xF0\x9F\x98\x80";  // 1280 code units
  ASSERT_TRUE(save_credentials("u", at_limit));
  EXPECT_EQ(store_->blob("password.quillmar")->size(), 2560u);

  const std::string over = at_limit + "x";
  const size_t writes_before = store_->writes();
  auto r = save_credentials("second-user", over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BrokerError::config("Failed to save password to keyring: Attribute 'password encoded as UTF-16' "
                                           "is longer than platform limit of 2560 chars"));
  // writes grows by one, from the username write. The oversize password never reaches the store.
  EXPECT_EQ(store_->writes(), writes_before + 1) << "refused before the store is called";
  EXPECT_EQ(store_->text("username.quillmar"), "second-user");
  EXPECT_EQ(store_->text("password.quillmar"), at_limit);

  // An oversize username fails at the first write, so the check compares only the message prefix.
  auto user_over = save_credentials(over, "p");
  ASSERT_FALSE(user_over);
  EXPECT_EQ(user_over.error().text().rfind("Failed to save username to keyring: Attribute 'password encoded as UTF-16'", 0),
            0u);
}

TEST_F(Credentials, TextThatIsNotUtf8IsRefused) {
  auto r = save_credentials("u", "bad\xFF");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BrokerError::config("Failed to save password to keyring: Data is not UTF-8 encoded"));
}

TEST(CredentialEntry, MembersOfAGenericCredential) {
  auto e = platform::credential_entry("quillmar", "username");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->target_name, "username.quillmar");
  EXPECT_EQ(e->user_name, "username");
  // An empty attribute is reported as Invalid, and a 600-character one as TooLong.
  auto empty = platform::credential_entry("quillmar", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, platform::CredentialErrorKind::Invalid);
  auto huge = platform::credential_entry("quillmar", std::string(600, 'n'));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, platform::CredentialErrorKind::TooLong);
}

}  // namespace
}  // namespace quillmar

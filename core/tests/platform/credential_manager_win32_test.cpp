#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

namespace quillmar {
namespace {

using platform::CredentialBlob;
using platform::CredentialEntry;
using platform::CredentialErrorKind;

// The Windows Credential Manager has no namespaces: a service name of its own per run keeps the
// test's entries apart from the program's (username.quillmar, password.quillmar).
class CredentialManager : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = "quillmar-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    auto e = platform::credential_entry(service_, "password");
    ASSERT_TRUE(e) << e.error().text();
    entry_ = *e;
  }
  void TearDown() override { static_cast<void>(store_->remove(entry_)); }

  static CredentialBlob blob(const std::string& text) { return *platform::utf16le_from_utf8(text); }

  std::shared_ptr<platform::CredentialStore> store_ = platform::make_platform_credential_store();
  std::string service_;
  CredentialEntry entry_;
};

TEST_F(CredentialManager, RoundTripsOverwritesAndDeletes) {
  auto missing = store_->read(entry_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NoEntry) << missing.error().text();

  for (const std::string& value : {std::string("first password"), std::string("\xF0\x90\x8D\x88pw\xE2\x82\xAC"),
                                   std::string(), std::string(1280, 'x')}) {
    auto written = store_->write(entry_, blob(value));
    ASSERT_TRUE(written) << written.error().text();
    auto read = store_->read(entry_);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*platform::utf8_from_utf16le(*read), value);
  }

  ASSERT_TRUE(store_->remove(entry_));
  auto gone = store_->read(entry_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, CredentialErrorKind::NoEntry);
  auto removed_twice = store_->remove(entry_);
  ASSERT_FALSE(removed_twice);
  EXPECT_EQ(removed_twice.error().kind, CredentialErrorKind::NoEntry);
}

// What other Windows tools see: a generic credential named "<entry>.<service>" whose blob is the
// value in UTF-16 without a terminating zero.
TEST_F(CredentialManager, WrittenAsAGenericCredential) {
  ASSERT_TRUE(store_->write(entry_, blob("p\xC3\xA4ss")));
  const std::wstring target = L"password." + std::wstring(service_.begin(), service_.end());
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) << ::GetLastError();
  std::unique_ptr<CREDENTIALW, decltype(&::CredFree)> owned(cred, &::CredFree);
  EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(cred->UserName), L"password");
  EXPECT_EQ(std::wstring(cred->TargetName), target);
  EXPECT_EQ(CredentialBlob(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize),
            (CredentialBlob{'p', 0, 0xE4, 0, 's', 0, 's', 0}));
}

}  // namespace
}  // namespace quillmar

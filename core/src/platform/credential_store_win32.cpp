/*
 * Stores credentials on Windows as one generic credential per entry in the Credential Manager.
 * Entry members are first widened from UTF-8 to UTF-16, while the blob is passed through as the
 * credential's bytes unchanged, being UTF-16LE already. Failures of the Cred* calls map by error
 * code: ERROR_NOT_FOUND to NoEntry, ERROR_NO_SUCH_LOGON_SESSION to NoStorageAccess, and any other
 * code to PlatformFailure with its name or number.
 */
#include "platform/credential_store.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <string>

#include <fmt/format.h>

namespace quillmar::platform {
namespace {

std::optional<std::wstring> widen(std::string_view utf8) {
  // Handled first because the API's zero result would read as failure.
  if (utf8.empty()) return std::wstring();
  // This call only sizes the output; MB_ERR_INVALID_CHARS turns invalid UTF-8 into failure instead
  // of replacement characters.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string windows_error_text(DWORD code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER: return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS: return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NOT_FOUND: return "Windows ERROR_NOT_FOUND";
    case ERROR_NO_SUCH_LOGON_SESSION: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME: return "Windows ERROR_BAD_USERNAME";
    default: return fmt::format("Windows error code {}", static_cast<unsigned long>(code));
  }
}

CredentialError from_code(DWORD code) {
  if (code == ERROR_NOT_FOUND) return CredentialError::no_entry();
  if (code == ERROR_NO_SUCH_LOGON_SESSION) return CredentialError::no_storage_access(windows_error_text(code));
  return CredentialError::platform_failure(windows_error_text(code));
}

struct WideEntry {
  std::wstring target;
  std::wstring user;
  std::wstring comment;
};

CredentialResult<WideEntry> widen_entry(const CredentialEntry& entry) {
  auto target = widen(entry.target_name);
  // The target must be both valid UTF-8 and non-empty; an empty user name or comment passes.
  if (!target || target->empty()) return tl::unexpected(CredentialError::invalid("target", "not a valid name"));
  auto user = widen(entry.user_name);
  if (!user) return tl::unexpected(CredentialError::invalid("username", "not valid UTF-8"));
  auto comment = widen(entry.comment);
  if (!comment) return tl::unexpected(CredentialError::invalid("comment", "not valid UTF-8"));
  return WideEntry{std::move(*target), std::move(*user), std::move(*comment)};
}

// One generic credential per entry in the Windows Credential Manager.
class WindowsCredentialStore final : public CredentialStore {
 public:
  CredentialResult<CredentialBlob> read(const CredentialEntry& entry) override {
    auto wide = widen_entry(entry);
    if (!wide) return tl::unexpected(wide.error());
    PCREDENTIALW cred = nullptr;
    // CredReadW allocates cred; the bytes are copied and the original zeroed before CredFree
    // releases it.
    if (!::CredReadW(wide->target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return tl::unexpected(from_code(::GetLastError()));
    CredentialBlob blob;
    // A null or zero-size blob yields an empty result, not an error.
    if (cred->CredentialBlob != nullptr && cred->CredentialBlobSize > 0) {
      blob.assign(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize);
      ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    }
    ::CredFree(cred);
    return blob;
  }

  CredentialResult<void> write(const CredentialEntry& entry, const CredentialBlob& blob) override {
    auto wide = widen_entry(entry);
    if (!wide) return tl::unexpected(wide.error());
    CREDENTIALW cred{};
    cred.Flags = 0;
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = wide->target.data();
    cred.Comment = wide->comment.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // An empty blob goes as a null pointer with size zero; CREDENTIALW takes a non-const pointer,
    // hence the const_cast.
    cred.CredentialBlob = blob.empty() ? nullptr : const_cast<LPBYTE>(blob.data());
    // Enterprise persistence keeps the credential across logon sessions and lets it roam with a
    // roaming profile.
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.AttributeCount = 0;
    cred.Attributes = nullptr;
    cred.TargetAlias = nullptr;
    cred.UserName = wide->user.data();
    if (!::CredWriteW(&cred, 0)) return tl::unexpected(from_code(::GetLastError()));
    return {};
  }

  CredentialResult<void> remove(const CredentialEntry& entry) override {
    auto wide = widen_entry(entry);
    if (!wide) return tl::unexpected(wide.error());
    if (!::CredDeleteW(wide->target.c_str(), CRED_TYPE_GENERIC, 0)) return tl::unexpected(from_code(::GetLastError()));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_platform_credential_store() { return std::make_shared<WindowsCredentialStore>(); }

}  // namespace quillmar::platform

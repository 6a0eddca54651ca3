/*
 * Stores a secret as a numbered run of generic credentials, since one entry holds a limited blob.
 * write() cuts the UTF-16 text into parts, read() joins them until it meets a part that isn't
 * full, and remove() deletes them from the first on. All three find the entries through
 * credential_target, so its naming must stay stable for saved secrets to be found again.
 */
#include "platform/windows/credentials_wincred.h"

#include "platform/windows/win32_util.h"

#include <wincred.h>

#include <cstring>

namespace tovik::platform::windows_desktop {

namespace {

// Deletes parts from `first` on until one is missing.
std::expected<void, std::string> delete_parts_from(std::string_view service, std::string_view user, std::size_t first) {
    // Parts are numbered without gaps, so the first missing one ends the run. That is success,
    // even when nothing was there to delete.
    for (std::size_t i = first;; ++i) {
        std::wstring target = credential_target(service, user, i);
        if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) continue;
        DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND) return {};
        return std::unexpected("couldn't delete the credential (" + system_error_text(error) + ")");
    }
}

}  // namespace

std::wstring credential_target(std::string_view service, std::string_view user, std::size_t index) {
    std::wstring target = wide_of(user) + L"." + wide_of(service);
    // Index 1 gives "#2": the first part has no suffix, so numbering starts at two.
    if (index > 0) target += L"#" + std::to_wstring(index + 1);
    return target;
}

std::expected<std::optional<std::string>, std::string> WinCredCredentials::read(std::string_view service,
                                                                                std::string_view user) {
    std::wstring whole;
    for (std::size_t i = 0;; ++i) {
        std::wstring target = credential_target(service, user, i);
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            DWORD error = GetLastError();
            if (error == ERROR_NOT_FOUND) {
                // No first part means no secret was saved, which is an empty result and not an
                // error.
                if (i == 0) return std::optional<std::string>();
                // A part the last full one promised is missing: the entry was cut short.
                return std::unexpected(std::string("the saved credential can't be read"));
            }
            return std::unexpected("couldn't read the credential (" + system_error_text(error) + ")");
        }
        const DWORD bytes = cred->CredentialBlobSize;
        // Checked before copying: an odd size would cut a code unit in half, and a part over the
        // limit can't be one that write() made.
        if (bytes % 2 != 0 || bytes > kCredentialUnits * 2) {
            SecureZeroMemory(cred->CredentialBlob, bytes);
            CredFree(cred);
            return std::unexpected(std::string("the saved credential can't be read"));
        }
        const std::size_t units = bytes / 2;
        const std::size_t at = whole.size();
        whole.resize(at + units);
        if (bytes) std::memcpy(whole.data() + at, cred->CredentialBlob, bytes);
        SecureZeroMemory(cred->CredentialBlob, bytes);
        CredFree(cred);
        // A full part says that another follows, so exactly 1280 units lead to one more read.
        if (units < kCredentialUnits) break;
    }
    // Run over the joined text, because a surrogate pair may be split between two parts. The call
    // only measures and fails on an unpaired surrogate; an empty secret skips it, as a zero length
    // would fail too.
    if (!whole.empty() && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, whole.data(),
                                              static_cast<int>(whole.size()), nullptr, 0, nullptr, nullptr) <= 0) {
        SecureZeroMemory(whole.data(), whole.size() * sizeof(wchar_t));
        return std::unexpected(std::string("the saved credential can't be read"));
    }
    std::string secret = utf8_of(whole);
    SecureZeroMemory(whole.data(), whole.size() * sizeof(wchar_t));
    return std::optional<std::string>(std::move(secret));
}

std::expected<void, std::string> WinCredCredentials::write(std::string_view service, std::string_view user,
                                                           std::string_view secret) {
    if (!is_utf8(secret)) return std::unexpected(std::string("the secret isn't UTF-8"));
    std::wstring units = wide_of(secret);
    const std::wstring user_name = wide_of(user);
    std::wstring comment = L"Tovik";
    // Parts: full ones, then one shorter (perhaps empty) that ends the secret.
    const std::size_t parts = units.size() / kCredentialUnits + 1;
    std::expected<void, std::string> result;
    // 3000 units make 3000 / 1280 + 1 = 3 parts of 1280, 1280 and 440; 2560 units also make 3, the
    // last one empty.
    for (std::size_t i = 0; i < parts && result; ++i) {
        std::wstring target = credential_target(service, user, i);
        const std::size_t at = i * kCredentialUnits;
        const std::size_t n = std::min(kCredentialUnits, units.size() - at);
        CREDENTIALW c{};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = target.data();
        c.Comment = comment.data();
        c.CredentialBlobSize = static_cast<DWORD>(n * 2);
        c.CredentialBlob = n ? reinterpret_cast<LPBYTE>(units.data() + at) : nullptr;
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        c.UserName = const_cast<wchar_t*>(user_name.c_str());
        if (!CredWriteW(&c, 0)) result = std::unexpected("couldn't save the credential (" + last_error_text() + ")");
    }
    // Comes before the result is looked at, so a failed write clears this buffer as well.
    SecureZeroMemory(units.data(), units.size() * sizeof(wchar_t));
    if (!result) return result;
    // Starts just past the new parts: when one part replaces three, "#2" and "#3" go and the
    // missing "#4" ends the loop.
    return delete_parts_from(service, user, parts);
}

std::expected<void, std::string> WinCredCredentials::remove(std::string_view service, std::string_view user) {
    return delete_parts_from(service, user, 0);
}

}  // namespace tovik::platform::windows_desktop

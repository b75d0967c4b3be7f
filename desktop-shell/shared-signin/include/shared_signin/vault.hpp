#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <base/result.hpp>
#include <settings.hpp>

#include "shared_signin/record.hpp"

namespace shared_signin {

// The keyring entry's address: its service and account (user name).
struct VaultKey {
    std::string service;
    std::string account;
    friend bool operator==(const VaultKey&, const VaultKey&) = default;
};

inline constexpr std::string_view VAULT_SERVICE = settings::KEYRING_SERVICE;
inline constexpr std::string_view VAULT_ACCOUNT = "shared";

// The item attributes every program of the ecosystem addresses the entry by. Our own items carry
// one more, the application attribute, which lookups never match on.
inline constexpr std::string_view ATTR_SERVICE = "service";
inline constexpr std::string_view ATTR_USERNAME = "username";
inline constexpr std::string_view ATTR_TARGET = "target";
inline constexpr std::string_view TARGET_DEFAULT = "default";
inline constexpr std::string_view ATTR_APPLICATION = "application";
inline constexpr std::string_view APPLICATION_NAME = "tulve-shared-signin";

VaultKey vault_key();

struct VaultEntryImpl;

// The keyring entry of one key on a connected Secret Service. Every failure of the keyring is an
// error text; a missing entry is a result of its own.
class VaultEntry {
public:
    VaultEntry(VaultEntry&&) noexcept;
    VaultEntry& operator=(VaultEntry&&) noexcept;
    ~VaultEntry();

    // The secret as UTF-8 text, or nothing when no item matches. A locked item is an error, not a
    // missing entry.
    base::Result<std::optional<std::string>> read_secret();
    // Replaces the secret of the existing item, whoever wrote it, and deletes any further match;
    // creates the item in the default collection when there is none.
    base::Result<void> set_secret(std::string_view secret);
    // Deletes every matching item. No item is success.
    base::Result<void> remove();

private:
    friend base::Result<VaultEntry> vault_entry(const VaultKey& key);
    explicit VaultEntry(std::unique_ptr<VaultEntryImpl> impl);
    std::unique_ptr<VaultEntryImpl> m_impl;
};

// Connects to the Secret Service on the session bus for the entry of `key`.
base::Result<VaultEntry> vault_entry(const VaultKey& key);

base::Result<void> vault_store(const VaultKey& key, std::string_view secret);
base::Result<void> vault_remove(const VaultKey& key);

// The shared record in the keyring: a record, nothing (no entry, or a secret that is not a valid
// record), or the keyring's error text.
base::Result<std::optional<SharedRecord>> load_shared_record(const VaultKey& key);

} // namespace shared_signin

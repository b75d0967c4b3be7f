#include <algorithm>
#include <memory>
#include <vector>

#include <libsecret/secret.h>

#include "base/gobject.hpp"
#include "base/text.hpp"
#include "shared_signin/vault.hpp"

template <>
struct base::RefTraits<SecretValue> {
    static SecretValue* ref(SecretValue* value) { return secret_value_ref(value); }
    static void unref(SecretValue* value) { secret_value_unref(value); }
};

namespace shared_signin {

namespace {

using SecretValuePtr = base::GObjectPtr<SecretValue>;
using HashTablePtr = base::GObjectPtr<GHashTable>;

using Items = std::vector<base::GObjectPtr<SecretItem>>;

// Turns a GError into our error value. After a failure the cached connection is dropped: once the
// keyring daemon has restarted, a kept connection fails every call until it is disconnected.
tl::unexpected<base::Error> keyring_failure(GError* raw)
{
    base::GErrorPtr error(raw);
    secret_service_disconnect();
    return base::fail(error ? error->message : "keyring failure");
}

HashTablePtr attributes_for(const VaultKey& key, bool with_application)
{
    auto table = HashTablePtr::adopt(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    auto put = [&](std::string_view name, std::string_view value) {
        g_hash_table_insert(table.get(), g_strndup(name.data(), name.size()), g_strndup(value.data(), value.size()));
    };
    put(ATTR_SERVICE, key.service);
    put(ATTR_USERNAME, key.account);
    put(ATTR_TARGET, TARGET_DEFAULT);
    if (with_application)
        put(ATTR_APPLICATION, APPLICATION_NAME);
    return table;
}

// The newest item first: should duplicates exist (a store whose clean-up failed), the one
// written last is the one read.
void sort_newest_first(Items& items)
{
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return secret_item_get_modified(a.get()) > secret_item_get_modified(b.get());
    });
}

} // namespace

struct VaultEntryImpl {
    VaultKey key;
    base::GObjectPtr<SecretService> service;

    // Every item that matches the shared attributes, whoever wrote it. No schema is given, so
    // neither an xdg:schema nor our application attribute takes part in the match; UNLOCK asks
    // the keyring to unlock, and an item that stays locked is then reported as such.
    base::Result<Items> find()
    {
        HashTablePtr attributes = attributes_for(key, false);
        GError* error = nullptr;
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
        GList* list = secret_service_search_sync(service.get(), nullptr, attributes.get(), flags, nullptr, &error);
        Items items;
        for (GList* l = list; l; l = l->next)
            items.push_back(base::GObjectPtr<SecretItem>::adopt(static_cast<SecretItem*>(l->data)));
        g_list_free(list);
        if (error)
            return keyring_failure(error);
        for (const auto& item : items) {
            if (secret_item_get_locked(item.get())) {
                secret_service_disconnect();
                return base::fail("keyring is locked");
            }
        }
        sort_newest_first(items);
        return items;
    }
};

VaultKey vault_key()
{
    return VaultKey {std::string(VAULT_SERVICE), std::string(VAULT_ACCOUNT)};
}

VaultEntry::VaultEntry(std::unique_ptr<VaultEntryImpl> impl) : m_impl(std::move(impl)) {}
VaultEntry::VaultEntry(VaultEntry&&) noexcept = default;
VaultEntry& VaultEntry::operator=(VaultEntry&&) noexcept = default;
VaultEntry::~VaultEntry() = default;

base::Result<VaultEntry> vault_entry(const VaultKey& key)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return keyring_failure(error);
    auto impl = std::make_unique<VaultEntryImpl>();
    impl->key = key;
    impl->service = base::GObjectPtr<SecretService>::adopt(service);
    return VaultEntry(std::move(impl));
}

base::Result<std::optional<std::string>> VaultEntry::read_secret()
{
    auto items = m_impl->find();
    if (!items)
        return tl::unexpected(items.error());
    if (items->empty())
        return std::optional<std::string>();
    SecretItem* item = items->front().get();
    auto value = SecretValuePtr::adopt(secret_item_get_secret(item));
    if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error))
            return keyring_failure(error);
        value.reset(secret_item_get_secret(item));
        if (!value)
            return base::fail("keyring item has no secret");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    if (!base::is_utf8(text))
        return base::fail("keyring secret is not UTF-8");
    return std::optional<std::string>(std::move(text));
}

base::Result<void> VaultEntry::set_secret(std::string_view secret)
{
    auto items = m_impl->find();
    if (!items)
        return tl::unexpected(items.error());
    auto value = SecretValuePtr::adopt(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    if (items->empty()) {
        HashTablePtr attributes = attributes_for(m_impl->key, true);
        std::string label = m_impl->key.service + " (" + m_impl->key.account + ")";
        if (!secret_service_store_sync(m_impl->service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), nullptr, &error))
            return keyring_failure(error);
        return {};
    }
    // Another program of the ecosystem may have written the item with its own client and its own
    // attributes besides the shared ones: update that item rather than adding a second beside it.
    if (!secret_item_set_secret_sync(items->front().get(), value.get(), nullptr, &error))
        return keyring_failure(error);
    // The secret is written and it is the newest item, so it is what every later read returns;
    // a duplicate that cannot be deleted now is left for the next store or remove.
    for (std::size_t i = 1; i < items->size(); ++i) {
        GError* ignored = nullptr;
        if (!secret_item_delete_sync((*items)[i].get(), nullptr, &ignored))
            g_clear_error(&ignored);
    }
    return {};
}

base::Result<void> VaultEntry::remove()
{
    auto items = m_impl->find();
    if (!items)
        return tl::unexpected(items.error());
    for (const auto& item : *items) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(item.get(), nullptr, &error))
            return keyring_failure(error);
    }
    return {};
}

base::Result<void> vault_store(const VaultKey& key, std::string_view secret)
{
    auto entry = vault_entry(key);
    if (!entry)
        return tl::unexpected(entry.error());
    return entry->set_secret(secret);
}

base::Result<void> vault_remove(const VaultKey& key)
{
    auto entry = vault_entry(key);
    if (!entry)
        return tl::unexpected(entry.error());
    return entry->remove();
}

base::Result<std::optional<SharedRecord>> load_shared_record(const VaultKey& key)
{
    auto entry = vault_entry(key);
    if (!entry)
        return tl::unexpected(entry.error());
    auto secret = entry->read_secret();
    if (!secret)
        return tl::unexpected(secret.error());
    if (!*secret)
        return std::optional<SharedRecord>();
    return parse_shared_record(**secret);
}

} // namespace shared_signin

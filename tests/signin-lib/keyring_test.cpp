// The shared record's keyring entry on a real Secret Service (gnome-keyring on a private bus, see
// with-keyring.sh), and on a bus where no Secret Service can be reached at all (NoKeyring.*).
//
// What the keyring holds is looked at with secret-tool, a client of its own: the ecosystem's other
// programs write the same item with their own clients and attributes, and the entry must be found,
// updated and removed whoever wrote it.

#include <algorithm>

#include <gtest/gtest.h>

#include "shared_signin/context.hpp"
#include "shared_signin/directory.hpp"
#include "shared_signin/signout.hpp"
#include "shared_signin/vault.hpp"
#include "support.hpp"

using namespace shared_signin;
using signin_test::run_process;

namespace {

const VaultKey KEY = vault_key();
const std::string TOKEN = "rt.AAAABBBBCCCCDDDD-_~+/=";

using Attributes = std::vector<std::pair<std::string, std::string>>;

Attributes shared_attributes()
{
    return {{"service", KEY.service}, {"username", KEY.account}, {"target", "default"}};
}

Attributes with(Attributes attributes, const std::string& name, const std::string& value)
{
    auto it = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
    if (it != attributes.end())
        it->second = value;
    else
        attributes.emplace_back(name, value);
    return attributes;
}

// Writes an item the way another program of the ecosystem would, with a client of its own.
void store_with_other_client(const Attributes& attributes, const std::string& secret)
{
    std::vector<std::string> argv {"secret-tool", "store", "--label=another client's item"};
    for (const auto& [name, value] : attributes) {
        argv.push_back(name);
        argv.push_back(value);
    }
    auto result = run_process(argv, {}, secret);
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// What the keyring holds for some attributes, as secret-tool lists it: per item its secret on
// standard output and its attributes on standard error.
struct Listing {
    std::vector<std::string> secrets;
    std::string attributes;
    std::size_t count() const { return secrets.size(); }
};

Listing list_items(const Attributes& attributes)
{
    std::vector<std::string> argv {"secret-tool", "search", "--all"};
    for (const auto& [name, value] : attributes) {
        argv.push_back(name);
        argv.push_back(value);
    }
    auto result = run_process(argv);
    Listing listing;
    std::string_view out = result.out;
    while (!out.empty()) {
        auto nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        if (line.starts_with("secret = "))
            listing.secrets.emplace_back(line.substr(9));
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    }
    listing.attributes = result.err;
    return listing;
}

SharedRecord make_record(const std::string& user, const std::string& token = TOKEN)
{
    auto record = SharedRecord::create(user, token);
    EXPECT_TRUE(record);
    return record.value_or(SharedRecord {});
}

class Keyring : public testing::Test {
protected:
    // Every test starts from a keyring without the entry.
    void SetUp() override { ASSERT_TRUE(vault_remove(KEY)); }
};

TEST_F(Keyring, StoresReadsReplacesAndRemovesTheRecord)
{
    auto none = load_shared_record(KEY);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);

    SharedRecord first = make_record("user-1");
    ASSERT_TRUE(vault_store(KEY, first.to_json()));
    auto loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, first);
    Listing one = list_items(shared_attributes());
    ASSERT_EQ(one.count(), 1u);
    EXPECT_EQ(one.secrets[0], first.to_json());
    EXPECT_NE(one.attributes.find("attribute.application = tulve-shared-signin"), std::string::npos) << one.attributes;

    SharedRecord second = make_record("user-2", TOKEN + "2");
    ASSERT_TRUE(vault_store(KEY, second.to_json()));
    loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, second);
    Listing replaced = list_items(shared_attributes());
    ASSERT_EQ(replaced.count(), 1u) << "a store must replace the secret, not add an item";
    EXPECT_EQ(replaced.secrets[0], second.to_json());

    ASSERT_TRUE(vault_remove(KEY));
    EXPECT_EQ(list_items(shared_attributes()).count(), 0u);
    loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    // Removing what is not there is success.
    EXPECT_TRUE(vault_remove(KEY));
}

TEST_F(Keyring, ItemOfAnotherClientIsReadReplacedInPlaceAndRemoved)
{
    // Written without updated_at, which reads as 0, and with an application attribute of its own.
    std::string theirs = R"({"v":1,"user_id":"their-user","refresh_token":")" + TOKEN + R"("})";
    store_with_other_client(with(shared_attributes(), "application", "another-client"), theirs);

    auto loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "no record" : loaded.error().message);
    EXPECT_EQ((*loaded)->user_id, "their-user");
    EXPECT_EQ((*loaded)->updated_at, 0);

    SharedRecord ours = make_record("our-user");
    ASSERT_TRUE(vault_store(KEY, ours.to_json()));
    Listing after = list_items(shared_attributes());
    ASSERT_EQ(after.count(), 1u) << after.attributes;
    EXPECT_EQ(after.secrets[0], ours.to_json());
    // The very item the other client wrote got the new secret.
    EXPECT_NE(after.attributes.find("attribute.application = another-client"), std::string::npos) << after.attributes;
    EXPECT_EQ(after.attributes.find("tulve-shared-signin"), std::string::npos) << after.attributes;
    loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, ours);

    ASSERT_TRUE(vault_remove(KEY));
    EXPECT_EQ(list_items(shared_attributes()).count(), 0u);
}

TEST_F(Keyring, DuplicatesLeftBySeveralClientsCollapse)
{
    store_with_other_client(with(shared_attributes(), "application", "client-a"), make_record("a").to_json());
    store_with_other_client(with(shared_attributes(), "application", "client-b"), make_record("b").to_json());
    ASSERT_EQ(list_items(shared_attributes()).count(), 2u);

    SharedRecord ours = make_record("ours");
    ASSERT_TRUE(vault_store(KEY, ours.to_json()));
    Listing stored = list_items(shared_attributes());
    ASSERT_EQ(stored.count(), 1u);
    EXPECT_EQ(stored.secrets[0], ours.to_json());

    store_with_other_client(with(shared_attributes(), "application", "client-c"), make_record("c").to_json());
    ASSERT_TRUE(vault_remove(KEY));
    EXPECT_EQ(list_items(shared_attributes()).count(), 0u) << "a remove deletes every match";
}

TEST_F(Keyring, OnlyServiceUsernameAndTargetAddressTheEntry)
{
    const std::vector<Attributes> neighbours = {
        with(shared_attributes(), "target", "other"),
        with(shared_attributes(), "username", "someone"),
        with(shared_attributes(), "service", KEY.service + ".other"),
    };
    for (const auto& attributes : neighbours)
        store_with_other_client(attributes, make_record("neighbour").to_json());

    auto loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded) << "an item of another key was read";

    SharedRecord ours = make_record("ours");
    ASSERT_TRUE(vault_store(KEY, ours.to_json()));
    EXPECT_EQ(list_items(shared_attributes()).count(), 1u);
    ASSERT_TRUE(vault_remove(KEY));
    for (const auto& attributes : neighbours) {
        Listing left = list_items(attributes);
        ASSERT_EQ(left.count(), 1u) << left.attributes;
        EXPECT_NE(left.secrets[0].find("\"neighbour\""), std::string::npos);
    }
}

TEST_F(Keyring, SecretsThatAreNoRecordReadAsNoneAndStay)
{
    const std::vector<std::string> secrets = {
        "not json",
        R"({"v":2,"user_id":"u","refresh_token":")" + TOKEN + R"("})",
        R"({"v":1,"user_id":"u.x","refresh_token":")" + TOKEN + R"("})",
        R"({"v":1,"v":1,"user_id":"u","refresh_token":")" + TOKEN + R"("})",
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret);
        store_with_other_client(shared_attributes(), secret);
        auto loaded = load_shared_record(KEY);
        ASSERT_TRUE(loaded) << "not an error: " << loaded.error().message;
        EXPECT_FALSE(*loaded);
        Listing kept = list_items(shared_attributes());
        ASSERT_EQ(kept.count(), 1u);
        EXPECT_EQ(kept.secrets[0], secret);
        ASSERT_TRUE(vault_remove(KEY));
    }
}

TEST_F(Keyring, SecretThatIsNotUtf8IsAnError)
{
    store_with_other_client(shared_attributes(), "{\"v\":1,\"user_id\":\"\xff\"}");
    auto loaded = load_shared_record(KEY);
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().message.empty());
    // It can still be replaced and removed.
    ASSERT_TRUE(vault_store(KEY, make_record("u").to_json()));
    loaded = load_shared_record(KEY);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_TRUE(vault_remove(KEY));
}

// Run on a keyring of its own (signin.e2e.keyring-locked): the collection stays locked afterwards,
// since unlocking it again needs a prompt.
TEST(LockedKeyring, IsAnErrorNotAMissingEntry)
{
    store_with_other_client(shared_attributes(), make_record("u").to_json());
    auto locked = run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                               "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                               "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(locked.exit_code, 0) << locked.err;

    auto loaded = load_shared_record(KEY);
    ASSERT_FALSE(loaded) << (*loaded ? "read a record" : "read as no record");
    EXPECT_FALSE(loaded.error().message.empty());
    EXPECT_FALSE(vault_store(KEY, make_record("v").to_json()));
    EXPECT_FALSE(vault_remove(KEY));
}

// No Secret Service on the bus, and none can be activated.
TEST(NoKeyring, EveryOperationIsAnError)
{
    EXPECT_FALSE(vault_entry(KEY));
    auto loaded = load_shared_record(KEY);
    ASSERT_FALSE(loaded) << "an unreachable keyring must not read as no record";
    EXPECT_FALSE(loaded.error().message.empty());
    EXPECT_FALSE(vault_store(KEY, make_record("u").to_json()));
    EXPECT_FALSE(vault_remove(KEY));
}

TEST(NoKeyring, SignOutIsNoVaultAndChangesNothing)
{
    signin_test::TempDir tmp;
    SigninContext context = make_signin_context(tmp.path());
    auto outcome = shared_sign_out(context);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), SigninError::no_vault());
    EXPECT_EQ(outcome.error().code(), "no-vault");
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock", ec)) << "the lock was not released";
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "signed-out-at", ec)) << "a stamp was written";
}

} // namespace

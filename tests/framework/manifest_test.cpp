#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <assets.hpp>
#include <manifest/config.hpp>

namespace {

TEST(Manifest, IdentityValues)
{
    auto config = manifest::app_config();
    EXPECT_EQ(config.product_name, "Tulve-dorvantel");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "io.tulve.desktop.dorvantel");
    EXPECT_TRUE(config.global_api);
    auto package = manifest::package_info();
    EXPECT_EQ(package.version, (webshell::SemVer{1, 0, 0, "", ""}));
    EXPECT_EQ(package.description, "Tulve desktop standalone \u2014 dorvantel");
}

// The local page is the bundle's placeholder, byte for byte, stored compressed. The window icon is
// checked where users meet it, on the real window (tests/e2e/test_main_window.py).
TEST(Manifest, LocalIndexIsThePlaceholderPageStoredCompressed)
{
    std::ifstream file(TQ_PLACEHOLDER_PAGE, std::ios::binary);
    ASSERT_TRUE(file) << TQ_PLACEHOLDER_PAGE;
    const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    auto assets = manifest::asset_table();
    const std::string& stored = assets.compressed.at("/index.html");
    auto page = webshell::brotli_decompress(stored);
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, source);
    EXPECT_LT(stored.size(), page->size());
}

TEST(SemVer, ParsesAndRefuses)
{
    EXPECT_EQ(webshell::SemVer::parse("1.2.3-rc.1+b5")->to_string(), "1.2.3-rc.1+b5");
    for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "a.b.c", "1.0.0.0", ""})
        EXPECT_FALSE(webshell::SemVer::parse(bad)) << bad;
}

} // namespace

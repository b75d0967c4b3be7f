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

TEST(Manifest, PlaceholderPageIsStoredCompressedAndServedWhole)
{
    auto assets = manifest::asset_table();
    ASSERT_EQ(assets.compressed.size(), 1u);
    const std::string& stored = assets.compressed.at("/index.html");
    auto page = webshell::brotli_decompress(stored);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 472u);
    EXPECT_LT(stored.size(), page->size());
    EXPECT_TRUE(page->starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page->find("<body></body>"), std::string::npos);
}

TEST(Manifest, DefaultWindowIconIs32By32Rgba)
{
    auto icon = manifest::default_window_icon();
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(icon.rgba[3], 0) << "the corners are transparent";
}

TEST(SemVer, ParsesAndRefuses)
{
    EXPECT_EQ(webshell::SemVer::parse("1.2.3-rc.1+b5")->to_string(), "1.2.3-rc.1+b5");
    for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "a.b.c", "1.0.0.0", ""})
        EXPECT_FALSE(webshell::SemVer::parse(bad)) << bad;
}

} // namespace

// libFuzzer target for the URL parser. Any input may parse or fail, but nothing may crash, and
// serialisation must be idempotent: a parsed URL's href parses again, without a base, to a URL
// with the same href and the same components.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace {

bool same_components(const url::Url& a, const url::Url& b)
{
    return a.href() == b.href() && a.scheme() == b.scheme() && a.username() == b.username()
        && a.password() == b.password() && a.host() == b.host() && a.port() == b.port()
        && a.pathname() == b.pathname() && a.search() == b.search() && a.hash() == b.hash()
        && a.has_opaque_path() == b.has_opaque_path() && a.origin() == b.origin();
}

void check_round_trip(std::string_view input, const url::Url* base)
{
    const auto first = url::parse(input, base);
    if (!first)
        return;
    const auto second = url::parse(first->href());
    if (!second || !same_components(*first, *second))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Relative input is resolved against a special, a non-special and a file base, so that the
    // relative states are reached too.
    static const std::optional<url::Url> bases[] = {
        url::parse("https://user:pass@example.org:8443/dir/file?query#fragment"),
        url::parse("sc://host/dir/file?query"),
        url::parse("file:///C:/dir/file"),
    };
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input, nullptr);
    for (const auto& base : bases) {
        if (base)
            check_round_trip(input, &*base);
    }
    return 0;
}

#pragma once

// Host parsing and serialisation after https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses).

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// Special schemes parse their hosts as domains or IP addresses; other schemes keep an opaque
// host (percent-encoded, not lower-cased, not internationalised).
enum class HostKind { Domain, Opaque };

// https://url.spec.whatwg.org/#host-parsing. `input` is valid UTF-8. The result is the host's
// serialisation (an IPv6 address with its brackets), or nothing on failure.
std::optional<std::string> parse_host(std::string_view input, HostKind kind);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false: `domain` is the
// already percent-decoded text (valid UTF-8).
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace url::detail

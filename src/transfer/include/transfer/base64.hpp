#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <base/result.hpp>

namespace transfer {

// An allocator whose value-initialisation leaves bytes uninitialised, so that a buffer that is
// about to be overwritten in full is not zeroed first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Bytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

inline constexpr std::string_view BAD_BASE64 = "bad base64";

// Decodes one chunk of standard-alphabet base64 (RFC 4648, section 4). Tab, line feed, carriage
// return and space are skipped; the first '=' ends the input, whatever follows it; leftover bits
// at the end are dropped. Any other byte outside the alphabet is "bad base64".
base::Result<Bytes> decode_base64(std::string_view text);

} // namespace transfer

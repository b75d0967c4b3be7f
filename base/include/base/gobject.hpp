#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace base {

// A move-only owner of one GObject reference.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_ptr, nullptr));
        return *this;
    }
    ~GObjectPtr() { reset(); }

    // Takes over a reference the caller already owns.
    static GObjectPtr adopt(T* ptr) { return GObjectPtr(ptr); }
    // Takes a new reference of its own.
    static GObjectPtr ref(T* ptr) { return GObjectPtr(ptr ? static_cast<T*>(g_object_ref(ptr)) : nullptr); }
    // Sinks a floating reference (a new widget) or takes a new one.
    static GObjectPtr ref_sink(T* ptr)
    {
        return GObjectPtr(ptr ? static_cast<T*>(g_object_ref_sink(ptr)) : nullptr);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset(T* ptr = nullptr)
    {
        if (auto* old = std::exchange(m_ptr, ptr))
            g_object_unref(old);
    }

private:
    explicit GObjectPtr(T* ptr) : m_ptr(ptr) {}
    T* m_ptr = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

} // namespace base

#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace base {

// How a reference-counted type is referenced and released: GObject's pair unless a type has a
// pair of its own, which a specialisation next to the type's first use names (GLib's below).
template <class T>
struct RefTraits {
    static T* ref(T* ptr) { return static_cast<T*>(g_object_ref(ptr)); }
    static void unref(T* ptr) { g_object_unref(ptr); }
};

template <>
struct RefTraits<GBytes> {
    static GBytes* ref(GBytes* ptr) { return g_bytes_ref(ptr); }
    static void unref(GBytes* ptr) { g_bytes_unref(ptr); }
};

template <>
struct RefTraits<GHashTable> {
    static GHashTable* ref(GHashTable* ptr) { return g_hash_table_ref(ptr); }
    static void unref(GHashTable* ptr) { g_hash_table_unref(ptr); }
};

template <>
struct RefTraits<GMainLoop> {
    static GMainLoop* ref(GMainLoop* ptr) { return g_main_loop_ref(ptr); }
    static void unref(GMainLoop* ptr) { g_main_loop_unref(ptr); }
};

template <>
struct RefTraits<GSource> {
    static GSource* ref(GSource* ptr) { return g_source_ref(ptr); }
    static void unref(GSource* ptr) { g_source_unref(ptr); }
};

// A move-only owner of one reference: the one way the program holds a GObject or another
// reference-counted object of GLib and the libraries on it.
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
    static GObjectPtr ref(T* ptr) { return GObjectPtr(ptr ? RefTraits<T>::ref(ptr) : nullptr); }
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
            RefTraits<T>::unref(old);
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

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

} // namespace base

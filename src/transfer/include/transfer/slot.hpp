#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace transfer {

// A file as the system knows it, whatever its name: its device and inode.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The fields of one download, guarded by the slot's lock.
struct SlotFields {
    // The temporary file that receives the chunks; absent while no download is under way.
    std::optional<std::filesystem::path> path;
    // The size that the page declared when the download began, 0 when it declared none.
    std::uint64_t total = 0;
    // Bytes appended by successful chunks since the download began.
    std::uint64_t received = 0;
    // The file that the download's begin created: chunks and installs use that file only.
    FileId file;
};

// The state of one chunked download. The slot keeps no open file: every chunk opens the file,
// appends and closes it, so nothing here outlives a command but the three fields.
class TransferSlot {
public:
    // Exclusive access to the fields for as long as the guard lives.
    class Guard {
    public:
        explicit Guard(TransferSlot& slot) : m_lock(slot.m_mutex), m_fields(slot.m_fields) {}
        SlotFields* operator->() const { return &m_fields; }
        SlotFields& operator*() const { return m_fields; }

    private:
        std::unique_lock<std::mutex> m_lock;
        SlotFields& m_fields;
    };

    TransferSlot() = default;
    TransferSlot(const TransferSlot&) = delete;
    TransferSlot& operator=(const TransferSlot&) = delete;

    Guard lock() { return Guard(*this); }

    // A copy of the fields taken under the lock.
    SlotFields snapshot()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_fields;
    }

private:
    std::mutex m_mutex;
    SlotFields m_fields;
};

// The self-update's download. A distinct type so that a command can name exactly one slot.
class UpdateSlot : public TransferSlot {};

// The app catalogue's download.
class KavsenSlot : public TransferSlot {};

} // namespace transfer

// A file's bytes, read whole into a buffer that is not zero-filled first:
// reading a hive of some megabytes should cost its read and no more.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace posix_registry {

class FileBytes {
public:
    FileBytes() = default;
    // Room for size bytes, left as they are (the caller fills them).
    explicit FileBytes(size_t size) : m_data(Allocate(size)), m_size(size) {}
    explicit FileBytes(std::string_view text) : FileBytes(text.size())
    {
        if (!text.empty())
            std::memcpy(m_data.get(), text.data(), text.size());
    }

    // Takes text's buffer, which stays where it is (a short text, which a
    // move would copy, is copied into a buffer of its own now).
    explicit FileBytes(std::string&& text)
    {
        if (text.size() < 64) {
            *this = FileBytes(std::string_view(text));
            return;
        }
        m_text = std::move(text);
        m_size = m_text.size();
    }

    char* Data() { return m_data ? m_data.get() : &m_text[0]; }
    size_t Size() const { return m_size; }
    // The first size bytes only (a file that was shorter than its stat).
    void Shrink(size_t size)
    {
        if (size < m_size)
            m_size = size;
    }
    // The bytes stay where they are when the object moves: views survive it.
    std::string_view View() const { return std::string_view(m_data ? m_data.get() : m_text.data(), m_size); }

private:
    // A buffer of megabytes is mapped on its own with all its pages made
    // in one call: a fresh process faults in each page on its first touch,
    // and for a hive of some megabytes those faults one by one cost a
    // fifth of the read (in a virtual machine, 0.5 ms of 2.7 ms at 2.9 MB).
    // A mapping starts on a page, and smaller buffers on 64 bytes (see
    // Allocate).
    // Huge pages (MADV_HUGEPAGE) were faster still, but the kernel compacts
    // memory to find them, and a fresh Apply took 10 ms more for it. Such a
    // buffer given back serves the next one of its size (a file read again).
    struct Release {
        size_t mapped; // the length mapped; 0 for one from new[] (and when value-initialised)
        void operator()(char* data) const;
    };
    using Buffer = std::unique_ptr<char[], Release>;
    static Buffer Allocate(size_t size);

    Buffer m_data;
    std::string m_text; // the buffer of a text taken whole, when m_data is null
    size_t m_size = 0;
};

} // namespace posix_registry

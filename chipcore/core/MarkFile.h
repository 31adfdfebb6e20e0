// Small marks shared by every process of this user on the machine: a fixed table of (key, mark)
// entries in one file of the user's private key folder (IpcName::userDirectory), which no other
// user can make, replace or open. Each read or write opens the file, takes its lock (flock, given
// back by the kernel when a process dies) and closes it again, so a file removed or replaced
// meanwhile is never used through an old descriptor. A full table gives up its least recently
// used entry; a key read without an entry takes the fresh mark its caller gives, so a lost entry
// never reads as it was. A table that could not be written whole is removed: every mark is lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chipcore::core {

class MarkFile {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kMarkBytes = 16;
    static constexpr std::size_t kEntries = 64;
    // A tag and the count of the table's steps, then the entries: key, mark, the step that last
    // used it (0: free).
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kEntryBytes = kKeyBytes + kMarkBytes + 8;
    static constexpr std::size_t kFileBytes = kHeaderBytes + kEntries * kEntryBytes;

    using Key = std::array<std::uint8_t, kKeyBytes>;
    using Mark = std::array<std::uint8_t, kMarkBytes>;

    // name: the file's name in the folder; one with a '.' meets no key file's name.
    explicit MarkFile(std::string name);

    // The key's mark; a key without one takes `fresh`. False when the file cannot be used: not a
    // regular file of this user closed to everyone else, no private folder or one of this process
    // alone, a failed read or write.
    bool read(const Key& key, const Mark& fresh, Mark& out) const;
    // Sets the key's mark; false as for read, and then the file is removed if it can be (every
    // key reads as moved).
    bool write(const Key& key, const Mark& mark) const;

    std::string path() const;

    // One step over the file's bytes, whatever they hold (a table that is not whole starts anew):
    // finds or makes the key's entry, gives it `mark` when `replace` or when it is made, and counts
    // it used; out is the entry's mark. The bytes are kFileBytes long afterwards.
    static void apply(std::vector<std::uint8_t>& bytes, const Key& key, const Mark& mark, bool replace, Mark& out);

private:
    bool step(const Key& key, const Mark& mark, bool replace, Mark& out) const;

    std::string m_name;
};

}  // namespace chipcore::core

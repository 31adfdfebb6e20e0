// File-system helpers: existence and size tests, whole-file reads and writes, path splitting,
// owned file streams, directories and temporary files. Failures are results, never exceptions.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::core {

class FileSystem {
public:
    static constexpr char NATIVE_PATH_SEPARATOR = '/';

    FileSystem() = delete;

    static bool isFileExists(const std::string& path);
    // Size in bytes, -1 when the path cannot be examined.
    static int64_t fileSize(const std::string& path);
    // One trailing '/' or '\\' is ignored.
    static bool isDirectoryExists(const std::string& path);

    // Whole-file reads. On a failed open the char vector is left as it was, the byte vector is
    // emptied and the secure buffer is erased and emptied.
    static bool readFile(const std::string& path, std::vector<char>* data);
    static bool readFile(const std::string& path, std::vector<uint8_t>* data);
    static bool readFile(const std::string& path, IntBuffer<uint8_t>& data);
    // Creates or truncates the file and writes all bytes.
    static bool writeFile(const std::string& text, const std::string& path);
    static bool writeFile(const std::vector<char>& data, const std::string& path);
    static bool writeFile(const std::vector<uint8_t>& data, const std::string& path);

    // Path text only; the file system is not touched.
    static std::size_t findExtensionPosition(const std::string& path);
    static std::string getExtension(const std::string& path);
    static std::string removeExtension(const std::string& path);
    static std::string getDirectoryFromPath(const std::string& path);
    static std::string getFilenameFromPath(const std::string& path);
    static void splitPath(const std::string& path, std::string& directory, std::string& fileName);

    // Owned streams, given back through closeFile; null when the file cannot be opened.
    static std::ifstream* openFile(const std::string& path, bool binary);
    static std::ofstream* createFile(const std::string& path, bool binary);
    // Closes and destroys a file stream; null and streams of other kinds are left alone.
    static void closeFile(std::ostream* stream);
    static void closeFile(std::istream* stream);

    // One directory, mode 0775 under the creation mask; true when the path already exists.
    static bool createDirectory(const std::string& path);
    // Removes the tree below path and then path itself, never following symbolic links (a link is
    // removed as the link). Entries whose names begin with ".." stay, and so does their directory.
    static bool deleteDirectory(const std::string& path);
    // Names of the entries of a directory ("." and ".." left out), sorted; empty when it cannot be read.
    static std::vector<std::string> directoryList(const std::string& path);
    static bool deleteFile(const std::string& path);
    static bool renameFile(const std::string& oldPath, const std::string& newPath);
    // Creates a new empty owner-only file under /tmp and returns its path; empty on failure.
    static std::string createTempFileName();
};

}  // namespace chipcore::core

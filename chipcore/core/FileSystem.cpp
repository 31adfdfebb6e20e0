#include "chipcore/core/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <safeclib/safe_lib.h>
}

namespace chipcore::core {

namespace {

FILE* openForReading(const std::string& path) {
    FILE* f = nullptr;
    if (fopen_s(&f, path.c_str(), "rb") != 0) return nullptr;
    return f;
}

// Size of an open file; -1 when it cannot be taken.
int64_t openFileSize(FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

template <typename V>
bool readInto(FILE* f, V& data) {
    const int64_t size = openFileSize(f);
    if (size < 0) {
        std::fclose(f);
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    if (size == 0) {
        std::fclose(f);
        return true;
    }
    const std::size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    return got == data.size();
}

template <typename V>
bool writeBytes(const V& data, const std::string& path) {
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    if (!data.empty())
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return !out.fail();
}

bool skipped(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strncmp(name, "..", 2) == 0;
}

// Removes what the directory open at dfd holds; takes over dfd. Works relative to directory
// descriptors so that nothing below can be swapped for a link on the way.
void removeContents(int dfd) {
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
        ::close(dfd);
        return;
    }
    const int fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (skipped(name)) continue;
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            removeContents(child);
            ::unlinkat(fd, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name, 0);
        }
    }
    ::closedir(d);
}

// Closes and deletes a stream the open or create calls made: File one way, fstream both ways.
template <class File, class Stream>
void closeOwnedFile(Stream* stream) {
    if (stream == nullptr) return;
    if (auto* f = dynamic_cast<File*>(stream)) {
        f->close();
        delete f;
    } else if (auto* io = dynamic_cast<std::fstream*>(stream)) {
        io->close();
        delete io;
    }
}

}  // namespace

bool FileSystem::isFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int64_t FileSystem::fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileSystem::isDirectoryExists(const std::string& path) {
    std::string p = path;
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::readFile(const std::string& path, std::vector<char>* data) {
    if (data == nullptr) return false;
    FILE* f = openForReading(path);
    if (f == nullptr) return false;
    return readInto(f, *data);
}

bool FileSystem::readFile(const std::string& path, std::vector<uint8_t>* data) {
    if (data == nullptr) return false;
    FILE* f = openForReading(path);
    if (f == nullptr) {
        data->clear();
        return false;
    }
    return readInto(f, *data);
}

bool FileSystem::readFile(const std::string& path, IntBuffer<uint8_t>& data) {
    FILE* f = openForReading(path);
    if (f == nullptr) {
        data.clear();
        return false;
    }
    const int64_t size = openFileSize(f);
    if (size < 0) {
        std::fclose(f);
        data.clear();
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    if (size == 0) {
        std::fclose(f);
        return true;
    }
    const std::size_t got = std::fread(data.ptr(), 1, data.size(), f);
    std::fclose(f);
    const bool whole = got == data.size();
    data.resize(got);
    return whole;
}

bool FileSystem::writeFile(const std::string& text, const std::string& path) {
    return writeBytes(text, path);
}

bool FileSystem::writeFile(const std::vector<char>& data, const std::string& path) {
    return writeBytes(data, path);
}

bool FileSystem::writeFile(const std::vector<uint8_t>& data, const std::string& path) {
    return writeBytes(data, path);
}

std::size_t FileSystem::findExtensionPosition(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string::npos;
    const std::size_t slash = path.rfind(NATIVE_PATH_SEPARATOR);
    if (slash != std::string::npos && dot < slash) return std::string::npos;
    return dot;
}

std::string FileSystem::getExtension(const std::string& path) {
    const std::size_t pos = findExtensionPosition(path);
    return pos == std::string::npos ? std::string() : path.substr(pos);
}

std::string FileSystem::removeExtension(const std::string& path) {
    const std::size_t pos = findExtensionPosition(path);
    return pos == std::string::npos ? path : path.substr(0, pos);
}

std::string FileSystem::getDirectoryFromPath(const std::string& path) {
    const std::size_t slash = path.rfind(NATIVE_PATH_SEPARATOR);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string FileSystem::getFilenameFromPath(const std::string& path) {
    const std::size_t slash = path.rfind(NATIVE_PATH_SEPARATOR);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FileSystem::splitPath(const std::string& path, std::string& directory, std::string& fileName) {
    directory = getDirectoryFromPath(path);
    fileName = getFilenameFromPath(path);
}

std::ifstream* FileSystem::openFile(const std::string& path, bool binary) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    std::ios::openmode mode = std::ios::in;
    if (binary) mode |= std::ios::binary;
    auto* stream = new std::ifstream(path, mode);
    if (!stream->is_open()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

std::ofstream* FileSystem::createFile(const std::string& path, bool binary) {
    std::ios::openmode mode = std::ios::out | std::ios::trunc;
    if (binary) mode |= std::ios::binary;
    auto* stream = new std::ofstream(path, mode);
    if (!stream->is_open()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void FileSystem::closeFile(std::ostream* stream) {
    closeOwnedFile<std::ofstream>(stream);
}

void FileSystem::closeFile(std::istream* stream) {
    closeOwnedFile<std::ifstream>(stream);
}

bool FileSystem::createDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0775) == 0) return true;
    return errno == EEXIST;
}

bool FileSystem::deleteDirectory(const std::string& path) {
    // A trailing '/' would make the system resolve a link given as the tree itself.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) removeContents(fd);
    std::remove(p.c_str());
    return true;
}

std::vector<std::string> FileSystem::directoryList(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool FileSystem::deleteFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool FileSystem::renameFile(const std::string& oldPath, const std::string& newPath) {
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

std::string FileSystem::createTempFileName() {
    char name[] = "/tmp/chipcore_tempXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return std::string();
    ::close(fd);
    return name;
}

}  // namespace chipcore::core

/*
 * Exercises the file-system helpers on real files: path text functions first, then reading,
 * writing, streams handed out as raw pointers, directory operations, recursive deletion and a
 * stream over memory. Tests that touch the disk build their entries below a TempDir of their own.
 * TempDir::write prepares content and TempDir::read checks it, so the read tests do not lean on
 * writeFile nor the write tests on readFile. Failures are reported through return values (false,
 * -1, a null pointer or an empty list).
 */
#include "chipcore/core/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "chipcore/core/imemstream.h"
#include "core/TempDir.h"

using chipcore::core::FileSystem;
using chipcore::core::imemstream;
using chipcore::core::IntBuffer;
using chipcore::test::TempDir;

// Only a dot after the last separator starts an extension: "dir.d/file" has none, while
// "a/b.tar.gz" gives position 7, the last dot, and ".gz" with the dot included. "/file" and "name"
// both yield an empty directory, so the split parts alone cannot tell a root entry from a relative
// name.
TEST(FileSystemTest, PathTextFunctions) {
    const std::size_t npos = std::string::npos;
    const struct {
        std::string path, extension, withoutExtension, directory, fileName;
        std::size_t dot;
    } cases[] = {
        {"dir.d/file", "", "dir.d/file", "dir.d", "file", npos},
        {"a/b.tar.gz", ".gz", "a/b.tar", "a", "b.tar.gz", 7},
        {"a/b", "", "a/b", "a", "b", npos},
        {"name", "", "name", "", "name", npos},
        {"/a/b", "", "/a/b", "/a", "b", npos},
        {"/a/", "", "/a/", "/a", "", npos},
        {"/file", "", "/file", "", "file", npos},
        {"x.cfg", ".cfg", "x", "", "x.cfg", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystem::findExtensionPosition(c.path), c.dot) << c.path;
        EXPECT_EQ(FileSystem::getExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(FileSystem::removeExtension(c.path), c.withoutExtension) << c.path;
        EXPECT_EQ(FileSystem::getDirectoryFromPath(c.path), c.directory) << c.path;
        EXPECT_EQ(FileSystem::getFilenameFromPath(c.path), c.fileName) << c.path;
        // Both outputs start non-empty, so a part that splitPath should empty but leaves alone
        // shows up: for "name" the directory must turn from "x" into "".
        std::string d = "x", f = "y";
        FileSystem::splitPath(c.path, d, f);
        EXPECT_EQ(d, c.directory);
        EXPECT_EQ(f, c.fileName);
    }
}

TEST(FileSystemTest, ExistenceAndSize) {
    TempDir dir;
    const std::string file = dir.file("f");
    TempDir::write(file, "abc");
    EXPECT_TRUE(FileSystem::isFileExists(file));
    EXPECT_FALSE(FileSystem::isDirectoryExists(file));
    EXPECT_EQ(FileSystem::fileSize(file), 3);
    // A directory counts as existing here too, so a caller that needs to tell the two kinds apart
    // must also ask isDirectoryExists.
    EXPECT_TRUE(FileSystem::isFileExists(dir.path()));
    EXPECT_TRUE(FileSystem::isDirectoryExists(dir.path()));
    EXPECT_TRUE(FileSystem::isDirectoryExists(dir.path() + "/"));
    EXPECT_TRUE(FileSystem::isDirectoryExists("/tmp/"));
    EXPECT_FALSE(FileSystem::isDirectoryExists("/"));  // the separator goes, leaving an empty path
    EXPECT_FALSE(FileSystem::isFileExists(dir.file("missing")));
    // The value -1 keeps a missing file distinct from an empty one, whose size is 0.
    EXPECT_EQ(FileSystem::fileSize(dir.file("missing")), -1);
}

// The overloads differ on a missing file: the char vector keeps its old content, while the byte
// vector and the IntBuffer come back empty. An empty file is a success in the forms tried with
// one.
TEST(FileSystemTest, ReadFileInEveryForm) {
    TempDir dir;
    const std::string three = dir.file("three");
    const std::string empty = dir.file("empty");
    const std::string missing = dir.file("missing");
    // The length is spelled out because the text holds a zero byte, at which a plain C string
    // would end after one character.
    TempDir::write(three, std::string("\x01\x00\xFF", 3));
    TempDir::write(empty, "");

    std::vector<char> c;
    EXPECT_TRUE(FileSystem::readFile(three, &c));
    // The byte 0xFF is -1 in a signed char, so this list presumes a platform where plain char is
    // signed.
    EXPECT_EQ(c, (std::vector<char>{1, 0, -1}));
    EXPECT_TRUE(FileSystem::readFile(empty, &c));
    EXPECT_TRUE(c.empty());
    c = {9, 9};
    EXPECT_FALSE(FileSystem::readFile(missing, &c));
    EXPECT_EQ(c.size(), 2u);  // left as it was

    std::vector<uint8_t> b = {7};
    EXPECT_TRUE(FileSystem::readFile(three, &b));
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 0xFF}));
    EXPECT_FALSE(FileSystem::readFile(missing, &b));
    EXPECT_TRUE(b.empty());

    IntBuffer<uint8_t> s;
    EXPECT_TRUE(FileSystem::readFile(three, s));
    EXPECT_EQ(s.data(), (std::vector<uint8_t>{1, 0, 0xFF}));
    EXPECT_TRUE(FileSystem::readFile(empty, s));
    EXPECT_TRUE(s.empty());
    s = IntBuffer<uint8_t>(std::vector<uint8_t>{5, 5});
    EXPECT_FALSE(FileSystem::readFile(missing, s));
    EXPECT_TRUE(s.empty());

    // A directory opens but does not read.
    EXPECT_FALSE(FileSystem::readFile(dir.path(), &b));
}

// Each successful write is no longer than the one before, 12 bytes, then 3, then 1, so any tail
// left from earlier content would show in the comparison.
TEST(FileSystemTest, WriteFileCreatesAndTruncates) {
    TempDir dir;
    const std::string file = dir.file("out");
    EXPECT_TRUE(FileSystem::writeFile(std::string("long content"), file));
    EXPECT_TRUE(FileSystem::writeFile(std::vector<uint8_t>{0x41, 0x00, 0x42}, file));
    EXPECT_EQ(TempDir::read(file), std::string("A\0B", 3));
    EXPECT_TRUE(FileSystem::writeFile(std::vector<char>{'x'}, file));
    EXPECT_EQ(TempDir::read(file), "x");
    // Missing parent directories are not created on the way; the write fails instead.
    EXPECT_FALSE(FileSystem::writeFile(std::string("x"), dir.file("no/such/dir")));
}

// Both opening functions return null on failure and otherwise a stream that the caller must hand
// back through closeFile.
TEST(FileSystemTest, OwnedStreams) {
    TempDir dir;
    const std::string file = dir.file("stream");
    EXPECT_EQ(FileSystem::openFile(file, true), nullptr);
    EXPECT_EQ(FileSystem::createFile(dir.file("no/such"), false), nullptr);

    std::ofstream* out = FileSystem::createFile(file, true);
    ASSERT_NE(out, nullptr);
    *out << "line";
    FileSystem::closeFile(out);  // flushed, closed and destroyed
    // Reading the text back depends on the close above: until then it may still sit in the output
    // stream's buffer.
    std::ifstream* in = FileSystem::openFile(file, false);
    ASSERT_NE(in, nullptr);
    std::string word;
    *in >> word;
    EXPECT_EQ(word, "line");
    FileSystem::closeFile(in);

    // The casts choose between the input and output overloads, since a bare nullptr would fit
    // both. Null is accepted by each.
    FileSystem::closeFile(static_cast<std::istream*>(nullptr));
    FileSystem::closeFile(static_cast<std::ostream*>(nullptr));
    // This stream lives on the stack, so closeFile must find out what it was given before it
    // destroys anything; deleting this object would be undefined behaviour.
    std::istringstream other("kept");
    FileSystem::closeFile(&other);  // not a file stream: untouched
    other >> word;
    EXPECT_EQ(word, "kept");
}

TEST(FileSystemTest, DirectoriesFilesAndTemporaryNames) {
    TempDir dir;
    const std::string sub = dir.file("sub");
    EXPECT_TRUE(FileSystem::createDirectory(sub));
    // An existing directory counts as success, so callers need not check first. Only the last path
    // component is created, which is why the next call fails.
    EXPECT_TRUE(FileSystem::createDirectory(sub));
    EXPECT_FALSE(FileSystem::createDirectory(dir.file("missing/child")));
    // Created in the order b, a, so the expected list a, b cannot come from creation order. The
    // names carry no path, and "." and ".." are left out.
    TempDir::write(sub + "/b", "");
    TempDir::write(sub + "/a", "");
    EXPECT_EQ(FileSystem::directoryList(sub), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(FileSystem::directoryList(dir.file("missing")).empty());

    EXPECT_TRUE(FileSystem::renameFile(sub + "/a", sub + "/c"));
    EXPECT_FALSE(FileSystem::renameFile(sub + "/a", sub + "/d"));
    EXPECT_TRUE(FileSystem::deleteFile(sub + "/c"));
    // Deleting a missing file fails, whereas deleteDirectory reports success for a missing tree.
    EXPECT_FALSE(FileSystem::deleteFile(sub + "/c"));

    // The call makes the file as well as the name: it exists at once, empty and with mode 0600.
    // The caller has to remove it, as the end of this test does.
    const std::string t1 = FileSystem::createTempFileName();
    const std::string t2 = FileSystem::createTempFileName();
    ASSERT_EQ(t1.rfind("/tmp/chipcore_temp", 0), 0u);
    EXPECT_EQ(t1.size(), std::string("/tmp/chipcore_tempXXXXXX").size());
    EXPECT_NE(t1, t2);
    struct stat st {};
    ASSERT_EQ(::stat(t1.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    ::unlink(t1.c_str());
    ::unlink(t2.c_str());
}

// Links inside the tree lead to a directory, to a file and to nothing. Each must be unlinked
// itself, and the file outside is read after the deletions to show that no link was followed.
TEST(FileSystemTest, DeleteDirectoryRemovesTreeWithoutFollowingLinks) {
    TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    TempDir::write(outside + "/precious", "keep");

    const std::string tree = dir.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/d1").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/d1/d2").c_str(), 0700), 0);
    TempDir::write(tree + "/f", "1");
    TempDir::write(tree + "/.hidden", "2");
    // A file two levels down requires the deletion to recurse and to empty each directory before
    // removing it.
    TempDir::write(tree + "/d1/d2/deep", "3");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/d1/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/precious").c_str(), (tree + "/linkfile").c_str()), 0);
    // A stat on this link fails because its target does not exist, so a walk that judged entries
    // by their targets could pass it over and leave the tree non-empty.
    ASSERT_EQ(::symlink("/nonexistent", (tree + "/dangling").c_str()), 0);

    EXPECT_TRUE(FileSystem::deleteDirectory(tree));
    EXPECT_FALSE(FileSystem::isFileExists(tree));
    EXPECT_EQ(TempDir::read(outside + "/precious"), "keep");

    // A name beginning with two dots is left, and so is the directory holding it.
    const std::string kept = dir.file("kept");
    ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
    TempDir::write(kept + "/..x", "");
    TempDir::write(kept + "/plain", "");
    // The result is true although the directory stays, so true does not by itself mean that the
    // path is gone.
    EXPECT_TRUE(FileSystem::deleteDirectory(kept));
    EXPECT_TRUE(FileSystem::isFileExists(kept + "/..x"));
    EXPECT_FALSE(FileSystem::isFileExists(kept + "/plain"));

    // A link given as the tree itself is removed as a link.
    for (const char* suffix : {"", "/"}) {
        const std::string top = dir.file("toplink");
        ASSERT_EQ(::symlink(outside.c_str(), top.c_str()), 0);
        // With the "/" suffix the system would resolve the path to the link's target, so the
        // separator has to go before the entry is examined.
        EXPECT_TRUE(FileSystem::deleteDirectory(top + suffix));
        struct stat st {};
        // lstat looks at the link itself, not at the directory it leads to, which exists either
        // way.
        EXPECT_NE(::lstat(top.c_str(), &st), 0) << suffix;
        EXPECT_EQ(TempDir::read(outside + "/precious"), "keep") << suffix;
        ::unlink(top.c_str());
    }
    // A trailing separator on a real tree still removes it.
    ASSERT_EQ(::mkdir(dir.file("slash").c_str(), 0700), 0);
    TempDir::write(dir.file("slash") + "/f", "");
    EXPECT_TRUE(FileSystem::deleteDirectory(dir.file("slash") + "/"));
    EXPECT_FALSE(FileSystem::isFileExists(dir.file("slash")));

    // A tree that is not there counts as deleted.
    EXPECT_TRUE(FileSystem::deleteDirectory(dir.file("missing")));
}

TEST(FileSystemTest, MemoryStreamReadsInPlace) {
    const std::vector<uint8_t> bytes = {'a', 'b', 'c', 0x00, 0xFF};
    imemstream in(bytes.data(), bytes.size());
    char buf[8] = {};
    in.read(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(in.get(), 0x00);
    // get() returns the byte as an int from 0 to 255, so 0xFF stays distinct from the end marker,
    // which is negative.
    EXPECT_EQ(in.get(), 0xFF);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());

    imemstream seek(bytes.data(), bytes.size());
    EXPECT_EQ(static_cast<long long>(seek.tellg()), -1);  // positioning is not offered

    // A null pointer with length zero is valid input and gives a stream that is at its end from
    // the first read.
    imemstream none(static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(none.get(), std::char_traits<char>::eof());
}

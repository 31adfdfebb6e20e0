// The card file-system description as a directory tree and back, its access
// codes both ways, and the wrapping of KSP file contents.
#include "asn1/Asn1HelperTestUtil.h"
#include "asn1/P15ObjectImage.h"
#include "chipcore/asn1/FileSystemHelper.h"

namespace {

using namespace p15maptest;
using chipcore::asn1::FileSystemHelper;
namespace dm = chipcore::datamodel;
namespace p15 = chipcore::iso7816_15;
using Status = FileSystemHelper::Status;

TEST(FileSystem, DescriptionBecomesATreeAndBack) {
    dm::Directory root("root", 0x3F00);
    FileSystemHelper::toFileSystem(p15image::fileSystem(), &root);
    ASSERT_EQ(root.countFiles(), 2u);
    ASSERT_EQ(root.countDirs(), 1u);
    const dm::File* a = root.getFile("a.bin");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id(), 0x0102);
    EXPECT_EQ(a->maxSize(), 256u);
    EXPECT_EQ(a->contactAc().read.acByte, 0);
    EXPECT_EQ(a->contactAc().update.acByte, 2);
    EXPECT_EQ(a->contactLessAc().update.acByte, 2);
    const dm::Directory* d1 = root.getDir("d1");
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->id(), 0x5000);
    EXPECT_EQ(d1->contactAc().createEF.acByte, 2);
    ASSERT_EQ(d1->countFiles(), 1u);
    EXPECT_EQ(d1->getFiles().begin()->second.maxSize(), 1024u);
    EXPECT_EQ(hexOf(FileSystemHelper::toFileSystem(&root)), hexOf(p15image::fileSystem()));
    EXPECT_EQ(hexOf(FileSystemHelper::toFileSystem(nullptr)), "30 04 30 00 30 00");
}

TEST(FileSystem, DamagedDescriptionLeavesTheTreeAsItWas) {
    dm::Directory root("root", 0x3F00);
    root.addFile(dm::File("kept", 0x0001));
    const Bytes good = p15image::fileSystem();
    // Cut short, a size beyond 16 bits, a negative size, a file identifier of three octets.
    p15::FileSystem big = decoded<p15::FileSystem>(hexOf(good));
    big.directories.front().files.front().fileSize.Set(0x10000);
    p15::FileSystem negative = decoded<p15::FileSystem>(hexOf(good));
    negative.files.back().fileSize.Set(-1);
    p15::FileSystem longId = decoded<p15::FileSystem>(hexOf(good));
    p15image::setOcts(longId.files.front().efid, {1, 2, 3});
    const Bytes damaged[] = {Bytes(good.begin(), good.end() - 3), p15image::der(big), p15image::der(negative),
                             p15image::der(longId)};
    for (const Bytes& d : damaged) {
        EXPECT_NE(thrownText([&] { FileSystemHelper::toFileSystem(d, &root); }), "") << hexOf(d);
        EXPECT_EQ(root.countFiles(), 1u);
        EXPECT_EQ(root.countDirs(), 0u);
    }
}

TEST(FileSystem, FileAccessCodes) {
    const struct {
        int code;
        uint32_t read, update;
        int back;  // -1: refused on write
    } cases[] = {
        {0, 0, 0, 0}, {1, 0, 2, 1},       {2, 255, 2, 2},    {3, 0, 6, 3},
        {4, 0, 0, 0}, {5, 2, 2, 5},       {6, 6, 6, 6},
        // Unknown codes read as never and cannot be written back as anything.
        {7, 255, 255, -1}, {-1, 255, 255, -1},
    };
    for (const auto& c : cases) {
        Status read, update;
        FileSystemHelper::toAccessCondition(p15::CardFileAccessCondition(c.code), read, update);
        EXPECT_EQ(static_cast<uint32_t>(read), c.read) << c.code;
        EXPECT_EQ(static_cast<uint32_t>(update), c.update) << c.code;
        if (c.back < 0) {
            EXPECT_NE(thrownText([&] { FileSystemHelper::toFileAccessCondition(read, update); }), "") << c.code;
        } else {
            EXPECT_EQ(static_cast<int>(FileSystemHelper::toFileAccessCondition(read, update)), c.back) << c.code;
        }
    }
    // Conditions whose kind is 2 (with secure messaging bits) are written as 5.
    dm::FileAccessConditions ac;
    ac.read = ac.update = dm::AccessCondition(0x12, 1, 0);
    dm::File file("f", 0x0101, 8, ac, ac);
    p15::EF ef;
    FileSystemHelper::toFile(&file, &ef);
    EXPECT_EQ(p15maptest::encodedHex(ef.efAccessCondition), "0A 01 05");
    // A file that is never readable but freely writable has no code.
    ac.read = dm::AccessCondition::never;
    ac.update = dm::AccessCondition::always;
    dm::File odd("g", 0x0102, 8, ac, ac);
    EXPECT_NE(thrownText([&] { FileSystemHelper::toFile(&odd, &ef); }), "");
}

TEST(FileSystem, DirectoryAccessCodes) {
    const struct {
        int code;
        uint32_t status;
        int back;
    } cases[] = {{0, 0, 0}, {1, 2, 1}, {2, 6, 2}, {3, 255, -1}};
    for (const auto& c : cases) {
        Status a, b;
        FileSystemHelper::toAccessCondition(p15::CardDirectoryAccessCondition(c.code), a, b);
        EXPECT_EQ(static_cast<uint32_t>(a), c.status) << c.code;
        EXPECT_EQ(static_cast<uint32_t>(b), c.status) << c.code;
        if (c.back < 0) {
            EXPECT_NE(thrownText([&] { FileSystemHelper::toDirectoryAccessCondition(a); }), "") << c.code;
        } else {
            EXPECT_EQ(static_cast<int>(FileSystemHelper::toDirectoryAccessCondition(a)), c.back) << c.code;
        }
    }
    // A tree deeper than the description can hold is refused, not cut.
    dm::Directory root("root", 0x3F00);
    dm::Directory d1("d1", 0x5000);
    d1.addDirectory(dm::Directory("d2", 0x5100));
    root.addDirectory(d1);
    EXPECT_NE(thrownText([&] { FileSystemHelper::toFileSystem(&root); }), "");
}

TEST(FileSystem, EntriesAndIdentifiers) {
    const dm::File f = FileSystemHelper::toFile(hex("30 11 0C 02 66 31 04 01 00 0A 01 05 03 01 00 02 02 00 FF"));
    EXPECT_EQ(f.fileName(), "f1");
    EXPECT_EQ(f.id(), 0);
    EXPECT_EQ(f.maxSize(), 255u);
    dm::File copy = f;
    p15::EF ef;
    FileSystemHelper::toFile(&copy, &ef);
    EXPECT_EQ(ef.efid.Len(), 0u);
    EXPECT_NE(thrownText([] { FileSystemHelper::toFile(hex("30 03 0C 01")); }), "");
    // Names are UTF-8 both ways.
    dm::File named("Schlüssel ✓", 0x0201, 4, {}, {});
    FileSystemHelper::toFile(&named, &ef);
    EXPECT_EQ(FileSystemHelper::toFile(chipcore::asn1::Asn1ClassHelper<p15::EF>::toVector(ef)).fileName(), "Schlüssel ✓");
}

TEST(FileSystem, KspContentIsWrappedAndUnwrapped) {
    const Bytes wrapped = FileSystemHelper::toKSPDataValue(hex("41 42"));
    EXPECT_EQ(hexOf(wrapped), "30 04 04 02 41 42");
    EXPECT_EQ(hexOf(FileSystemHelper::fromKSPDataValue(wrapped)), "41 42");
    EXPECT_EQ(hexOf(FileSystemHelper::fromKSPDataValue(wrapped, true)), "41 42");
    EXPECT_EQ(hexOf(FileSystemHelper::toKSPDataValue({})), "30 02 04 00");
    // Padding behind the value is filler.
    EXPECT_EQ(hexOf(FileSystemHelper::fromKSPDataValue(hex("30 04 04 02 41 42 00 00"))), "41 42");
    // The caller says what the content is: plain content that happens to look wrapped
    // stays as it is, and content said to be wrapped must be.
    EXPECT_EQ(hexOf(FileSystemHelper::fromKSPDataValue(wrapped, false)), "30 04 04 02 41 42");
    for (const char* bad : {"04 01 41", "41 42", "30 04 04 02 41 42 01", ""}) {
        EXPECT_NE(thrownText([&] { FileSystemHelper::fromKSPDataValue(hex(bad)); }), "") << bad;
    }
}

}  // namespace

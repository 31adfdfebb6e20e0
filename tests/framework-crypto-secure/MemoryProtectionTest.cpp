/*
 * Compares the in-place encryption of CryptProtectMemory and CryptUnprotectMemory with OpenSSL's
 * AES-256-CBC, then checks SecureBuffer, which stores its value in that form. Key and IV are one
 * process-wide setting; the fixture installs it before a test and resets it afterwards. Tests that
 * compare the two cipher implementations select one first and then set the key again. The key file
 * test runs without the fixture, so that its key comes from the user's file and can be shared with
 * a forked process.
 */
#include "chipcore/framework-crypto-secure/MemoryProtection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"

using namespace chipcore;
using namespace chipcore::crypto;

namespace {

// 64 hex digits make the 32-byte key and 32 digits the 16-byte IV; other lengths are refused as a
// setting.
const std::string kKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
const std::string kIv = "000102030405060708090A0B0C0D0E0F";

// AES-256-CBC with PKCS#7 straight through OpenSSL, as the reference.
std::vector<uint8_t> opensslEncrypt(const std::vector<uint8_t>& clear) {
    std::vector<uint8_t> key = core::hexStringToBytes(kKey), iv = core::hexStringToBytes(kIv);
    // PKCS#7 adds 1 to 16 bytes, so 16 spare bytes are enough for any input.
    std::vector<uint8_t> out(clear.size() + 16);
    int n = 0, f = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, clear.data(), static_cast<int>(clear.size()));
    // Writes the padded last block behind the n bytes already produced. For 17 clear bytes the
    // update gives 16 and this call another 16, 32 in all.
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + f));
    return out;
}

class MemoryProtection : public ::testing::Test {
protected:
    void SetUp() override { setMemoryProtectionSetting(kKey, kIv); }
    void TearDown() override { resetMemoryProtectionSetting(); }
};

}  // namespace

TEST_F(MemoryProtection, ProtectedFormIsAesCbcOfTheValueAndRoundTrips) {
    // The processor's AES instructions (where it has them) and OpenSSL's cipher; one value after
    // another, each chained from the IV again.
    for (bool openSsl : {false, true}) {
        SCOPED_TRACE(openSsl ? "OpenSSL" : "processor");
        useOpenSslForMemoryProtection(openSsl);
        setMemoryProtectionSetting(kKey, kIv);
        // The lengths sit on both sides of the block boundary, where padding changes size, and 600
        // runs through many chained blocks.
        for (size_t n : {1, 15, 16, 17, 31, 32, 600}) {
            std::vector<uint8_t> clear(n);
            for (size_t i = 0; i < n; ++i) clear[i] = static_cast<uint8_t>(i * 7 + 1);
            // Rounds down to whole blocks and adds one: 15 gives 16, 16 gives 32, 17 gives 32 and
            // 600 gives 608. A full last block still gets a whole block of padding.
            const size_t protectedLength = (n & ~size_t{15}) + 16;
            std::vector<uint8_t> buffer(clear);
            // The encrypted form is longer than the value and overwrites it, so the caller has to
            // provide the room beforehand.
            buffer.resize(protectedLength, 0);
            ASSERT_TRUE(CryptProtectMemory(buffer.data(), static_cast<uint32_t>(n), 1)) << n;
            EXPECT_EQ(buffer, opensslEncrypt(clear)) << n;

            // The clear value lands at the start; the rest keeps what was there.
            std::vector<uint8_t> before(buffer);
            // This call takes the protected length, not n, and reports no clear length, so the
            // caller has to remember n.
            ASSERT_TRUE(CryptUnprotectMemory(buffer.data(), static_cast<uint32_t>(protectedLength), 1));
            EXPECT_TRUE(std::equal(clear.begin(), clear.end(), buffer.begin())) << n;
            EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(n), before.end(),
                                   buffer.begin() + static_cast<long>(n)))
                << n;
        }
    }
    // The choice of implementation is process-wide and TearDown does not call this switch, so it
    // is put back here for the tests that follow.
    useOpenSslForMemoryProtection(false);
}

// FIPS 197 C.3: AES-256 of one block, here the first CBC block under a zero IV.
TEST_F(MemoryProtection, KnownAnswerOfAes256) {
    for (bool openSsl : {false, true}) {
        SCOPED_TRACE(openSsl ? "OpenSSL" : "processor");
        useOpenSslForMemoryProtection(openSsl);
        // Replaces the fixture's key and IV for this pass.
        setMemoryProtectionSetting("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                                   std::string(32, '0'));
        std::vector<uint8_t> b = core::hexStringToBytes("00112233445566778899aabbccddeeff");
        // The 16 clear bytes fill a block, so the padding needs a second one. Only the first block
        // is compared with the published answer.
        b.resize(32, 0);
        ASSERT_TRUE(CryptProtectMemory(b.data(), 16, 0));
        EXPECT_EQ(core::hexStringToBytes("8ea2b7ca516745bfeafc49904b496089"),
                  std::vector<uint8_t>(b.begin(), b.begin() + 16));
        ASSERT_TRUE(CryptUnprotectMemory(b.data(), 32, 0));
        EXPECT_EQ(core::hexStringToBytes("00112233445566778899aabbccddeeff"),
                  std::vector<uint8_t>(b.begin(), b.begin() + 16));
    }
    useOpenSslForMemoryProtection(false);
}

TEST_F(MemoryProtection, RefusesNullZeroAndDamagedInputWithoutTouchingTheBuffer) {
    uint8_t b[32] = {1, 2, 3};
    EXPECT_FALSE(CryptProtectMemory(nullptr, 5, 0));
    EXPECT_FALSE(CryptProtectMemory(b, 0, 0));
    EXPECT_FALSE(CryptUnprotectMemory(nullptr, 16, 0));
    EXPECT_FALSE(CryptUnprotectMemory(b, 0, 0));
    // Clear bytes are no valid protected form: padding check fails.
    uint8_t clear[16] = {'n', 'o', 't', ' ', 'p', 'r', 'o', 't', 'e', 'c', 't', 'e', 'd', '!', '!', '!'};
    // Kept for the comparison below: the padding must be checked before anything is written back,
    // or a failed call would leave decrypted garbage in the caller's buffer.
    uint8_t copy[16];
    std::memcpy(copy, clear, 16);
    EXPECT_FALSE(CryptUnprotectMemory(clear, 16, 0));
    EXPECT_EQ(0, std::memcmp(clear, copy, 16));
}

TEST_F(MemoryProtection, InvalidSettingDisablesProtection) {
    // Among the rows are a key of 31 bytes, an IV of 17 bytes and a key of the right length whose
    // letters are not hex digits.
    for (auto [key, iv] : std::vector<std::pair<std::string, std::string>>{
             {kKey.substr(2), kIv}, {kKey, kIv + "00"}, {std::string(64, 'G'), kIv}, {"", ""}}) {
        setMemoryProtectionSetting(key, iv);
        uint8_t b[16] = {9};
        // The fixture had already installed a valid key, so this also shows that a bad setting
        // replaces the earlier one instead of leaving it in force.
        EXPECT_FALSE(CryptProtectMemory(b, 1, 0)) << key << "/" << iv;
        EXPECT_EQ(9, b[0]);
    }
}

TEST(MemoryProtectionKeyFile, GeneratedOncePerUserPrivateAndSharedBetweenProcesses) {
    // With no setting in place, the next protect call takes its key from the user's key file.
    resetMemoryProtectionSetting();
    const std::string path = memoryProtectionKeyFile();
    // Noted before the first protect call can create the file, so that the end of the test removes
    // only a file that was not there before.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    uint8_t b[16] = {'s', 'e', 'c', 'r', 'e', 't'};
    ASSERT_TRUE(CryptProtectMemory(b, 6, 1));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(geteuid(), st.st_uid);
    // Read and write for the owner and nothing for group or others.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Another process that builds its cipher from the file unprotects what we protected.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        resetMemoryProtectionSetting();  // forget the inherited cipher: read the file again
        uint8_t c[16];
        std::memcpy(c, b, 16);
        bool ok = CryptUnprotectMemory(c, 16, 1) && std::memcmp(c, "secret", 6) == 0;
        // Leaves without running the test framework's exit handlers a second time. The exit status
        // carries the result, as a failed expectation in the child would not reach the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!existed) ::unlink(path.c_str());
}

TEST_F(MemoryProtection, SecureBufferHoldsOnlyTheProtectedForm) {
    const std::vector<uint8_t> value = {1, 2, 3, 4, 5};
    SecureBuffer sb(value);
    // getSize gives the clear length of 5, while the stored form takes 16 bytes.
    EXPECT_EQ(5u, sb.getSize());
    std::vector<uint8_t> expected = opensslEncrypt(value);
    EXPECT_EQ(expected, sb.getEncryptedData());
    // Repeated reads must give the same value and leave the stored form encrypted. The 0xEE shows
    // that old content of out is replaced, not extended.
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> out = {0xEE};
        EXPECT_TRUE(sb.getValue(out));
        EXPECT_EQ(value, out);
        EXPECT_EQ(expected, sb.getEncryptedData());
    }
    core::IntBuffer<uint8_t> ib;
    EXPECT_TRUE(sb.getValue(ib));
    EXPECT_EQ(value, ib.data());

    // Decrypts the stored bytes in place, so getEncryptedData now begins with the clear value;
    // padding may follow it, hence only the first five bytes are compared.
    ASSERT_TRUE(sb.unProtect());
    EXPECT_TRUE(std::equal(value.begin(), value.end(), sb.getEncryptedData().begin()));

    // Setting a value encrypts it again, and 16 clear bytes take 32.
    sb.setValue(std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(32u, sb.getEncryptedData().size());
    // A cleaned buffer counts as holding an empty value: reading it succeeds and empties out.
    sb.clean();
    std::vector<uint8_t> out = {1};
    EXPECT_TRUE(sb.getValue(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0u, sb.getSize());

    // A null pointer gives an empty buffer even with a length of 4.
    for (SecureBuffer empty :
         {SecureBuffer(), SecureBuffer(std::vector<uint8_t>{}), SecureBuffer(nullptr, 4)}) {
        out = {1};
        EXPECT_TRUE(empty.getValue(out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(empty.getEncryptedData().empty());
    }

    // An IntBuffer source keeps its bytes.
    core::IntBuffer<uint8_t> source(value);
    SecureBuffer moved(std::move(source));
    EXPECT_EQ(value, source.data());
}

TEST_F(MemoryProtection, SecureBufferNeverKeepsAClearValueWhenProtectionFails) {
    // A one-byte key and IV make protection fail. The constructor returns no status, so the value
    // is dropped and a size of 0 is the visible sign.
    setMemoryProtectionSetting("00", "00");
    SecureBuffer sb(std::vector<uint8_t>{'p', 'i', 'n'});
    EXPECT_EQ(0u, sb.getSize());
    EXPECT_TRUE(sb.getEncryptedData().empty());
}

// Threads of the library read one attribute at the same time (a key's type while signing): a read
// leaves the protected form as it was, so every reader gets the value.
TEST_F(MemoryProtection, SecureBufferReadsConcurrently) {
    const std::vector<uint8_t> value{3, 0, 0, 0, 0, 0, 0, 0};
    SecureBuffer sb(value);
    const std::vector<uint8_t> stored = sb.getEncryptedData();
    // The readers only count mismatches, 8000 reads in total, and the result is checked once by
    // the main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::vector<uint8_t> out;
                if (!sb.getValue(out) || out != value) ++wrong;
            }
        });
    // The threads use sb, value and wrong by reference, so they must end before the checks and
    // before these locals go away.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sb.getEncryptedData(), stored);
}

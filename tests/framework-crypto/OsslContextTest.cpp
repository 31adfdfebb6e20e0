#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>

using chipcore::crypto::OsslContext;

TEST(OsslContext, LegacyAlgorithmsComeFromThePrivateContextOnly) {
    auto& ctx = OsslContext::instance();
    ASSERT_TRUE(ctx.hasLegacy());
    EXPECT_NE(ctx.cipher("DES-CBC"), nullptr);
    EXPECT_NE(ctx.md("MD4"), nullptr);
    // The host application's default context is left as it was.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
}

// The legacy module is loaded for the first algorithm only it has: a process that hashes and
// enciphers with the default provider's algorithms does not map it (run in a fresh process).
TEST(OsslContext, LegacyModuleLoadedAtItsFirstAlgorithm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto legacy = [] {
        auto& ctx = OsslContext::instance();
        if (!ctx.md("SHA2-256") || !ctx.cipher("AES-128-CBC")) std::_Exit(10);
        if (OSSL_PROVIDER_available(ctx.libctx(), "legacy") != 0) std::_Exit(20);
        if (!ctx.cipher("DES-CBC") || !ctx.md("MD4")) std::_Exit(21);
        if (OSSL_PROVIDER_available(ctx.libctx(), "legacy") != 1) std::_Exit(22);
        std::_Exit(0);
    };
    EXPECT_EXIT(legacy(), ::testing::ExitedWithCode(0), "");
}

TEST(OsslContext, FetchesAreCachedAndUnknownNamesGiveNull) {
    auto& ctx = OsslContext::instance();
    const EVP_MD* a = ctx.md("SHA2-256");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ctx.md("SHA2-256"), a);
    EXPECT_NE(ctx.mac("CMAC"), nullptr);
    EXPECT_NE(ctx.kdf("PBKDF2"), nullptr);
    EXPECT_EQ(ctx.cipher("NO-SUCH-CIPHER"), nullptr);
    EXPECT_EQ(ctx.md("NO-SUCH-DIGEST"), nullptr);
}

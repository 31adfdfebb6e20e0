#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

using chipcore::crypto::OsslContext;

TEST(OsslContext, LegacyAlgorithmsComeFromThePrivateContextOnly) {
    auto& ctx = OsslContext::instance();
    ASSERT_TRUE(ctx.hasLegacy());
    EXPECT_NE(ctx.cipher("DES-CBC"), nullptr);
    EXPECT_NE(ctx.md("MD4"), nullptr);
    // The host application's default context is left as it was.
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0);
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

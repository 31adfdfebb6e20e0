// Signatures on threads of their own while another thread logs out and in again on the same
// token, over the shared cache: the log-out ends the card's verification, the signers present the
// held PIN again. Every thread reaches the selection claim of the token's stack at once.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "TokenCryptoBench.h"
#include "cache/CacheTestSupport.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/cryptokihelpers/SignerFactories.h"
#include "pkcs11/slot/ScReaderManager.h"

using namespace cryptotest;

namespace {

class SignLogoutRace : public cachetest::ProtectedTest {};

TEST_F(SignLogoutRace, SignersAndALogoutShareTheSelectionClaim) {
    // The settings come before the cache; the token goes before the cache, the settings last.
    chipcore::test::TempDir dir;
    librarySettings(dir, aidRecognition());
    corvex::pkcs11::ScReaderManager readers;
    readers.addReader(kReader);
    auto context = std::make_unique<corvex::pkcs11::CtxManager>(&readers, nullptr, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(context->hasCache());
    {
        CryptoBench b(0x01, aidRecognition(), 1024, context.get());
        // The token's application is a place the claim names.
        chipcore::datamodel::CardPath application;
        application.adfList.push_back(kApplet);
        b.token->setAdfPath(application);
        // A card of this level selects the key's directory, the token's application, to sign.
        b.service->caps.capabilityLevel = 2;
        ASSERT_EQ(b.token->authenticate(CKU_USER, secret("1234")), CKR_OK);
        std::atomic<int> signatures{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                const Bytes data(32, 0x33);
                while (!stop) {
                    CK_RV rv = 0;
                    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
                    auto signer = corvex::pkcs11::createAsymmetricTokenSigner(&b.ecKey, &mechanism, nullptr,
                                                                              b.token.get(), rv);
                    if (!signer) continue;
                    signer->signInit();
                    if (!signer->sign(data.data(), data.size()).empty()) ++signatures;
                }
            });
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int logouts = 0;
        while (std::chrono::steady_clock::now() < until) {
            EXPECT_EQ(b.token->logout(), CKR_OK);
            ++logouts;
            EXPECT_EQ(b.token->authenticate(CKU_USER, secret("1234")), CKR_OK);
        }
        stop = true;
        for (std::thread& t : threads) t.join();
        EXPECT_GT(logouts, 0);
        EXPECT_GT(signatures.load(), 0);
        // The claim left behind still serves: a signature after the race verifies.
        CK_RV rv = 0;
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        auto signer = corvex::pkcs11::createAsymmetricTokenSigner(&b.ecKey, &mechanism, nullptr, b.token.get(), rv);
        ASSERT_TRUE(signer) << rv;
        signer->signInit();
        const Bytes digest(32, 0x33);
        const Bytes signature = signer->sign(digest.data(), digest.size());
        ASSERT_EQ(signature.size(), 64u) << signer->getError();
        const Bytes der = derOf(signature);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, b.ec.get(), nullptr);
        EXPECT_TRUE(EVP_PKEY_verify_init(ctx) == 1 &&
                    EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1);
        EVP_PKEY_CTX_free(ctx);
        b.token.reset();
        context.reset();
    }
}

}  // namespace

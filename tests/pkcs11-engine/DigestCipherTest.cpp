// Digests and encryption through the exported functions with session keys, against the vectors
// of FIPS 180-4 / 202 and the NIST block-cipher known answers.
#include <functional>

#include "SoftToken.h"

namespace enginetest {
namespace {

using DigestTest = EngineBench;

// Each row runs a whole operation on the fixture's session: init, single-part digest, then a check
// that nothing is left active. The next row's init relies on that end, since an operation still
// open would be refused as active.
TEST_F(DigestTest, KnownAnswersWithTheLengthProtocol) {
    struct Case {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"SHA-1 abc", CKM_SHA_1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-256 abc", CKM_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256 empty", CKM_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-384 abc", CKM_SHA384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"SHA-512 abc", CKM_SHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {"SHA3-256 abc", CKM_SHA3_256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {"SHA3-512 abc", CKM_SHA3_512, "abc",
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4c"
         "f408d5a56592f8274eec53f0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain digest takes no parameter, so the pointer is null and the length 0.
        CK_MECHANISM m{c.mechanism, nullptr, 0};
        ASSERT_EQ(f->C_DigestInit(session, &m), CKR_OK);
        // The C interface takes a pointer to non-const bytes, hence the const_cast on the message.
        auto* data = reinterpret_cast<CK_BYTE*>(const_cast<char*>(c.message.data()));
        Bytes out;
        // Gives the empty message a non-null data pointer with length 0. The same byte is later
        // the input of the update that must find no operation.
        CK_BYTE empty = 0;
        // The lambda leaves the output pointer and its length open, so twoCalls can repeat the
        // same C_Digest with different output arguments while the data stays the same.
        ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) {
                      return f->C_Digest(session, c.message.empty() ? &empty : data, c.message.size(), o, l);
                  },
                           out),
                  CKR_OK);
        // hex works both ways in this suite: bytes become text here, while the cipher tests also
        // turn text into bytes. The digests in the table are therefore written in lower case
        // without separators.
        EXPECT_EQ(hex(out), c.digest);
        // The operation ended with the digest.
        EXPECT_EQ(f->C_DigestUpdate(session, &empty, 1), CKR_OPERATION_NOT_INITIALIZED);
    }
}

// One SHA-1 operation is carried through several refused calls and must still end in the digest of
// "abc". A refusal that disturbed the running state would show in the final value.
TEST_F(DigestTest, PartsKeysAndRefusals) {
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    // Four bytes of parameter are announced behind a null pointer.
    CK_MECHANISM badParam{CKM_SHA256, nullptr, 4};
    // This mechanism hashes too, but it is a signature mechanism and so cannot start a digest.
    CK_MECHANISM notDigest{CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(session, &badParam), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(f->C_DigestInit(session, &notDigest), CKR_MECHANISM_INVALID);
    // This init also shows that the two refused ones left nothing active; otherwise it would
    // answer CKR_OPERATION_ACTIVE.
    ASSERT_EQ(f->C_DigestInit(session, &sha1), CKR_OK);
    // The second init is refused without replacing the first operation, which the updates below
    // continue.
    EXPECT_EQ(f->C_DigestInit(session, &sha1), CKR_OPERATION_ACTIVE);
    // "abc" is fed as "a" and then "bc", with the refused key between the two parts.
    CK_BYTE a[] = {'a'}, bc[] = {'b', 'c'};
    ASSERT_EQ(f->C_DigestUpdate(session, a, 1), CKR_OK);
    // A sensitive key cannot be digested; the digest goes on.
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    const CK_KEY_TYPE type = CKK_GENERIC_SECRET;
    // These four bytes must not enter the hash. If C_DigestKey mixed them in before refusing, the
    // result below would no longer be the digest of "abc".
    const Bytes value = hex("00112233");
    const CK_OBJECT_HANDLE sensitive =
        create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_VALUE, value), attr(CKA_SENSITIVE, kTrue)});
    EXPECT_EQ(f->C_DigestKey(session, sensitive), CKR_KEY_INDIGESTIBLE);
    ASSERT_EQ(f->C_DigestUpdate(session, bc, 2), CKR_OK);
    // Sixteen bytes are four short of a SHA-1 digest, so the first final call has to be refused
    // and the operation kept for the second.
    CK_BYTE small[16];
    CK_ULONG length = sizeof small;
    EXPECT_EQ(f->C_DigestFinal(session, small, &length), CKR_BUFFER_TOO_SMALL);
    // The refusal puts the needed size in length, and the next call passes that same variable as
    // the capacity of the 20-byte buffer.
    EXPECT_EQ(length, 20u);
    Bytes out(20);
    ASSERT_EQ(f->C_DigestFinal(session, out.data(), &length), CKR_OK);
    EXPECT_EQ(hex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // An extractable key's value is digested as data.
    const CK_OBJECT_HANDLE plain = secretKey(CKK_GENERIC_SECRET, Bytes{'a', 'b', 'c'});
    ASSERT_EQ(f->C_DigestInit(session, &sha1), CKR_OK);
    ASSERT_EQ(f->C_DigestKey(session, plain), CKR_OK);
    // The length is both input and output, so it is set to the buffer's capacity again before the
    // call.
    length = 20;
    ASSERT_EQ(f->C_DigestFinal(session, out.data(), &length), CKR_OK);
    // The key's value is the bytes of "abc", so digesting the key alone must give the same result
    // as digesting the message in parts.
    EXPECT_EQ(hex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

using CipherTest = EngineBench;

// NIST SP 800-38A (AES) and SP 800-67 / CAVP TDES known answers, single part and in parts.
TEST_F(CipherTest, BlockCipherKnownAnswers) {
    // All byte strings are hex text. An empty iv means that the mechanism gets no parameter, as in
    // the ECB rows.
    struct Case {
        const char* name;
        CK_KEY_TYPE keyType;
        const char* key;
        CK_MECHANISM_TYPE mechanism;
        const char* iv;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"AES-128 ECB", CKK_AES, "2b3f4c92420bce57e3989dce43c2c7c5", CKM_AES_ECB, "",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
        {"AES-128 CBC", CKK_AES, "2b3f4c92420bce57e3989dce43c2c7c5", CKM_AES_CBC, "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {"AES-256 CBC", CKK_AES, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", CKM_AES_CBC,
         "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
        {"AES-192 ECB", CKK_AES, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", CKM_AES_ECB, "",
         "6bc1bee22e409f96e93d7e117393172a", "bd334f1d6e45f25ff712a214571fa5cc"},
        {"TDES ECB", CKK_DES3, "0123456789abcdef23456789abcdef01456789abcdef0123", CKM_DES3_ECB, "",
         "5468652071756663", "a826fd8ce53b855f"},
        {"TDES CBC", CKK_DES3, "0123456789abcdef23456789abcdef01456789abcdef0123", CKM_DES3_CBC,
         "1234567890abcdef", "5468652071756663", "38413d4ba2325cf1"},  // as openssl enc gives
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row makes its own session key, so rows with different key types and lengths do not
        // depend on each other.
        const CK_OBJECT_HANDLE key = secretKey(c.keyType, hex(c.key));
        Bytes iv = hex(c.iv), plain = hex(c.plain), expected = hex(c.cipher);
        // The pointer is set to null explicitly for an empty iv, because data() of an empty vector
        // may be non-null.
        CK_MECHANISM m{c.mechanism, iv.empty() ? nullptr : iv.data(), static_cast<CK_ULONG>(iv.size())};
        // The same mechanism structure serves encryption here and decryption below, so both
        // directions start from the same initial vector.
        ASSERT_EQ(f->C_EncryptInit(session, &m, key), CKR_OK);
        Bytes out;
        ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_Encrypt(session, plain.data(), plain.size(), o, l); },
                           out),
                  CKR_OK);
        EXPECT_EQ(hex(out), c.cipher);
        // In parts of one byte less than a block and the rest: the output comes block by block.
        ASSERT_EQ(f->C_DecryptInit(session, &m, key), CKR_OK);
        // Both splits stay below one block: 7 of the 16 bytes of an AES block, 3 of the 8 bytes of
        // a triple-DES block. Only the triple-DES rows have 8 bytes of ciphertext in all.
        const size_t first = expected.size() > 8 ? 7 : 3;
        // The buffer is 16 bytes larger than the ciphertext, so the capacities passed below are
        // not what limits the output.
        Bytes got(expected.size() + 16);
        CK_ULONG l1 = got.size();
        ASSERT_EQ(f->C_DecryptUpdate(session, expected.data(), first, got.data(), &l1), CKR_OK);
        // Without a complete block there is nothing to decrypt yet; the bytes wait inside the
        // operation.
        EXPECT_EQ(l1, 0u);
        CK_ULONG l2 = got.size();
        // The output starts at the beginning of got again, because the first update wrote nothing.
        ASSERT_EQ(f->C_DecryptUpdate(session, expected.data() + first, expected.size() - first, got.data(), &l2),
                  CKR_OK);
        // The final call writes behind the l2 bytes already there, so its capacity is what remains
        // of the buffer.
        CK_ULONG l3 = got.size() - l2;
        ASSERT_EQ(f->C_DecryptFinal(session, got.data() + l2, &l3), CKR_OK);
        // Only the sum of both lengths is used, so the row does not fix how the output is divided
        // between the update and the final call.
        got.resize(l2 + l3);
        EXPECT_EQ(hex(got), c.plain);
    }
}

// Follows one padded AES-CBC message through size query, short buffer, encryption and decryption
// in parts, then goes through inits and calls that must be refused with a particular code.
TEST_F(CipherTest, PaddingLengthsAndRefusals) {
    const CK_OBJECT_HANDLE key = secretKey(CKK_AES, hex("2b3f4c92420bce57e3989dce43c2c7c5"));
    // Twenty bytes are one whole block and 4 bytes of a second, so the padding adds 12 bytes and
    // the ciphertext has 32.
    Bytes iv(16, 0), data(20, 0x5A);
    CK_MECHANISM pad{CKM_AES_CBC_PAD, iv.data(), 16};
    // The announced length is the whole output: 20 bytes pad to 32.
    ASSERT_EQ(f->C_EncryptInit(session, &pad, key), CKR_OK);
    // A null output pointer makes the call a size query; the operation stays open for the calls
    // that follow.
    CK_ULONG length = 0;
    ASSERT_EQ(f->C_Encrypt(session, data.data(), data.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    // One byte less than needed, to meet the limit exactly.
    Bytes out(31);
    length = out.size();
    EXPECT_EQ(f->C_Encrypt(session, data.data(), data.size(), out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    // length still holds the 32 from the refusal and now is the capacity of the enlarged buffer.
    out.assign(32, 0);
    ASSERT_EQ(f->C_Encrypt(session, data.data(), data.size(), out.data(), &length), CKR_OK);
    // A too-small update buffer is refused before anything is written, and the operation stays.
    ASSERT_EQ(f->C_DecryptInit(session, &pad, key), CKR_OK);
    CK_BYTE tiny[8];
    length = sizeof tiny;
    EXPECT_EQ(f->C_DecryptUpdate(session, out.data(), 32, tiny, &length), CKR_BUFFER_TOO_SMALL);
    // Of the 32 bytes of ciphertext only 16 can come out now. The last block may carry the
    // padding, so it is held back until the final call shows that no more data follows.
    EXPECT_EQ(length, 16u);
    Bytes plain(32);
    length = plain.size();
    // The whole ciphertext is passed again. Had the refused call already consumed it, the lengths
    // and the plaintext below would not match.
    ASSERT_EQ(f->C_DecryptUpdate(session, out.data(), 32, plain.data(), &length), CKR_OK);
    ASSERT_EQ(length, 16u);
    CK_ULONG last = plain.size() - 16;
    ASSERT_EQ(f->C_DecryptFinal(session, plain.data() + 16, &last), CKR_OK);
    // The final call strips 12 bytes of padding from the held block and leaves 4, which makes 16 +
    // 4 = 20 bytes.
    plain.resize(16 + last);
    EXPECT_EQ(plain, data);

    struct Refusal {
        const char* name;
        CK_MECHANISM mechanism;
        CK_RV rv;
    };
    // AES takes an initial vector of one block, 16 bytes; these two lie on either side of that.
    // Both buffers really have the length that their rows announce.
    Bytes shortIv(8, 0), longIv(32, 0);
    // Each row is tried against the valid AES key made above, so the expected code comes from the
    // mechanism or its parameter.
    const Refusal refusals[] = {
        {"CBC IV too short", {CKM_AES_CBC, shortIv.data(), 8}, CKR_MECHANISM_PARAM_INVALID},
        {"CBC IV too long", {CKM_AES_CBC, longIv.data(), 32}, CKR_MECHANISM_PARAM_INVALID},
        {"DES3 mechanism with an AES key", {CKM_DES3_ECB, nullptr, 0}, CKR_KEY_TYPE_INCONSISTENT},
        {"RSA mechanism with a secret key", {CKM_RSA_PKCS, nullptr, 0}, CKR_KEY_TYPE_INCONSISTENT},
        {"a parameter length without a parameter", {CKM_AES_ECB, nullptr, 100}, CKR_MECHANISM_PARAM_INVALID},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // The row is const while the init takes a pointer to a non-const mechanism, so it gets a
        // copy.
        CK_MECHANISM m = r.mechanism;
        EXPECT_EQ(f->C_EncryptInit(session, &m, key), r.rv);
    }
    // No block padding: data of a partial block is refused and the operation ends.
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    // Success here also shows that none of the refused inits in the table left an operation
    // behind.
    ASSERT_EQ(f->C_EncryptInit(session, &ecb, key), CKR_OK);
    // The capacity of 32 would be enough, so the refusal can only concern the 20 bytes of input,
    // which are no multiple of 16.
    length = 32;
    EXPECT_EQ(f->C_Encrypt(session, data.data(), data.size(), out.data(), &length), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(f->C_EncryptFinal(session, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
    // A card key's CBC needs its initial vector; with one, the token is asked for its cipher.
    const CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    const CK_KEY_TYPE aesType = CKK_AES;
    const Bytes cardValue(16, 8);
    // CKA_TOKEN makes this an object of the token, unlike the session keys used so far.
    const CK_OBJECT_HANDLE card = create({attr(CKA_CLASS, secretClass), attr(CKA_KEY_TYPE, aesType),
                                          attr(CKA_VALUE, cardValue), attr(CKA_TOKEN, kTrue)});
    CK_MECHANISM noIv{CKM_AES_CBC, nullptr, 0};
    EXPECT_EQ(f->C_EncryptInit(session, &noIv, card), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM withIv{CKM_AES_CBC, iv.data(), 16};
    // The parameter is now valid and the request gets as far as the token, which has no cipher to
    // offer because this test does not set token->cardCiphers.
    EXPECT_EQ(f->C_EncryptInit(session, &withIv, card), CKR_FUNCTION_NOT_SUPPORTED);
    CK_MECHANISM keyWrap{CKM_AES_KEY_WRAP, nullptr, 0};
    EXPECT_EQ(f->C_EncryptInit(session, &keyWrap, card), CKR_MECHANISM_PARAM_INVALID);
    // AES keys of other lengths are no AES keys.
    const CK_OBJECT_HANDLE odd = secretKey(CKK_AES, Bytes(20, 1));
    // AES knows keys of 16, 24 and 32 bytes. A key of 20 can be created as an object here; the
    // check comes when an operation wants to use it.
    EXPECT_EQ(f->C_EncryptInit(session, &ecb, odd), CKR_KEY_SIZE_RANGE);
}

// The key's usage attributes decide what an init allows, separately for each direction.
TEST_F(CipherTest, EncryptNeedsEncryptAndDecryptNeedsDecrypt) {
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    const CK_KEY_TYPE type = CKK_AES;
    const Bytes value(16, 7);
    // Wrapping and unwrapping are allowed on purpose: those permissions must not stand in for
    // encrypting and decrypting, although the same AES key would do the work.
    const CK_OBJECT_HANDLE wrapOnly =
        create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_VALUE, value), attr(CKA_ENCRYPT, kFalse),
                attr(CKA_DECRYPT, kFalse), attr(CKA_WRAP, kTrue), attr(CKA_UNWRAP, kTrue)});
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    EXPECT_EQ(f->C_EncryptInit(session, &ecb, wrapOnly), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(f->C_DecryptInit(session, &ecb, wrapOnly), CKR_KEY_FUNCTION_NOT_PERMITTED);
    // No object made in this test is expected to have the handle 999, so the answer concerns the
    // handle and not the permission.
    EXPECT_EQ(f->C_EncryptInit(session, &ecb, 999), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(f->C_DecryptInit(session, &ecb, 999), CKR_KEY_HANDLE_INVALID);
    CK_ULONG length = 0;
    // All the inits above were refused, so even a size query has no operation to answer for.
    EXPECT_EQ(f->C_EncryptFinal(session, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
}

// A card cipher's final output is known only once the card ran: the card runs once, a size query
// or a short buffer keeps its answer, and the call that holds it takes it.
TEST_F(CipherTest, CardFinalRunsOnceAndWaitsForABufferThatHoldsIt) {
    // Lets the test token run ciphers with its own keys; without it, the init with such a key
    // answered CKR_FUNCTION_NOT_SUPPORTED in the padding test.
    token->cardCiphers = true;
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    const CK_KEY_TYPE type = CKK_AES;
    const CK_OBJECT_HANDLE card = create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type),
                                          attr(CKA_VALUE, Bytes(16, 8)), attr(CKA_TOKEN, kTrue),
                                          attr(CKA_ENCRYPT, kTrue)});
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    ASSERT_EQ(f->C_EncryptInit(session, &ecb, card), CKR_OK);
    // The input is two AES blocks of 0x0F and the result must be 32 bytes of 0xF0. As out starts
    // with zeros, a final call that wrote nothing would be noticed.
    Bytes in(32, 0x0F), out(64, 0);
    CK_ULONG length = out.size();
    ASSERT_EQ(f->C_EncryptUpdate(session, in.data(), in.size(), out.data(), &length), CKR_OK);
    // Although two whole blocks went in, the update returns no output; all 32 bytes are due from
    // the final call.
    EXPECT_EQ(length, 0u);
    // The size query comes first, so it is the call that makes the card run. The short buffer and
    // the fitting one then get the stored answer.
    length = 0;
    ASSERT_EQ(f->C_EncryptFinal(session, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    length = 8;
    ASSERT_EQ(f->C_EncryptFinal(session, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    length = out.size();
    ASSERT_EQ(f->C_EncryptFinal(session, out.data(), &length), CKR_OK);
    out.resize(length);
    EXPECT_EQ(out, Bytes(32, 0xF0));
    // Three final calls have been answered by now, and the token must have counted a single run.
    EXPECT_EQ(token->cardFinals, 1);
    // Taking the output ended the operation, so a further size query is no longer answered from
    // the stored result.
    EXPECT_EQ(f->C_EncryptFinal(session, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);

    // The card's refusal is the call's answer, in parts and in one call; nothing is written.
    token->cardRefuses = true;
    ASSERT_EQ(f->C_EncryptInit(session, &ecb, card), CKR_OK);
    length = out.size();
    ASSERT_EQ(f->C_EncryptUpdate(session, in.data(), in.size(), out.data(), &length), CKR_OK);
    length = 64;
    EXPECT_EQ(f->C_EncryptFinal(session, out.data(), &length), CKR_FUNCTION_FAILED);
    // This init succeeds only because the failed final call ended its operation.
    ASSERT_EQ(f->C_EncryptInit(session, &ecb, card), CKR_OK);
    // The fill pattern makes any write visible, and comparing all 64 bytes covers the part beyond
    // the 32 bytes of expected output too.
    Bytes untouched(64, 0x55);
    length = untouched.size();
    EXPECT_EQ(f->C_Encrypt(session, in.data(), in.size(), untouched.data(), &length), CKR_FUNCTION_FAILED);
    EXPECT_EQ(untouched, Bytes(64, 0x55));
}

// The state of an operation after each kind of answer, for every family: a failure other than
// CKR_BUFFER_TOO_SMALL ends the operation (the next init succeeds), the length answer keeps it,
// and a single-part call after an update is refused and ends it.
using OperationStateTest = EngineBench;

// Runs the same sequence of calls for five kinds of operation. Each row supplies the calls as
// functions, and the loop below holds the expected answers.
TEST_F(OperationStateTest, FailuresEndTheOperationTheLengthAnswerKeepsIt) {
    const CK_OBJECT_HANDLE aes = secretKey(CKK_AES, Bytes(16, 7));
    const CK_OBJECT_HANDLE hmac = secretKey(CKK_GENERIC_SECRET, Bytes(32, 9));
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0}, sha{CKM_SHA256, nullptr, 0}, mac{CKM_SHA256_HMAC, nullptr, 0};
    // One whole AES block, so the ECB rows need no padding and the same input serves for
    // decryption, MAC and digest. out has room for the largest result, the 32 bytes of SHA-256.
    Bytes block(16, 1), out(64);
    CK_BYTE* in = block.data();
    // Shared by the lambdas, which capture it by reference. Those that write output set it to the
    // capacity first, because an earlier call may have left a smaller value.
    CK_ULONG length = 0;
    struct Family {
        const char* name;
        std::function<CK_RV()> init;
        std::function<CK_RV()> badArguments;  // a length pointer or data pointer missing
        // May be empty; the loop tests it before calling.
        std::function<CK_RV()> lengthQuery;
        std::function<CK_RV()> update;
        std::function<CK_RV()> single;
    };
    // The order of the rows matters: verify reads the MAC that sign left in out, so no row that
    // writes to out may come between them.
    const Family families[] = {
        {"encrypt", [&] { return f->C_EncryptInit(session, &ecb, aes); },
         [&] { return f->C_Encrypt(session, in, 16, out.data(), nullptr); },
         [&] { return f->C_Encrypt(session, in, 16, nullptr, &length); },
         [&] { length = out.size(); return f->C_EncryptUpdate(session, in, 16, out.data(), &length); },
         [&] { length = out.size(); return f->C_Encrypt(session, in, 16, out.data(), &length); }},
        {"decrypt", [&] { return f->C_DecryptInit(session, &ecb, aes); },
         [&] { return f->C_DecryptUpdate(session, nullptr, 16, out.data(), &length); },
         [&] { return f->C_Decrypt(session, in, 16, nullptr, &length); },
         [&] { length = out.size(); return f->C_DecryptUpdate(session, in, 16, out.data(), &length); },
         [&] { length = out.size(); return f->C_Decrypt(session, in, 16, out.data(), &length); }},
        {"sign", [&] { return f->C_SignInit(session, &mac, hmac); },
         [&] { return f->C_SignFinal(session, out.data(), nullptr); },
         [&] { return f->C_Sign(session, in, 16, nullptr, &length); },
         [&] { return f->C_SignUpdate(session, in, 16); },
         [&] { length = out.size(); return f->C_Sign(session, in, 16, out.data(), &length); }},
        // The sign row leaves the MAC of the block in out: the verify row's signature.
        {"verify", [&] { return f->C_VerifyInit(session, &mac, hmac); },
         [&] { return f->C_Verify(session, in, 16, nullptr, 32); },
         // A verification has no length answer: its refusal of a short signature ends it.
         nullptr,
         [&] { return f->C_VerifyUpdate(session, in, 16); },
         [&] { return f->C_Verify(session, in, 16, out.data(), 32); }},
        {"digest", [&] { return f->C_DigestInit(session, &sha); },
         [&] { return f->C_Digest(session, nullptr, 16, out.data(), &length); },
         [&] { return f->C_Digest(session, in, 16, nullptr, &length); },
         [&] { return f->C_DigestUpdate(session, in, 16); },
         [&] { length = out.size(); return f->C_Digest(session, in, 16, out.data(), &length); }},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        ASSERT_EQ(family.init(), CKR_OK);
        // A missing pointer is an error of the call, yet it costs the caller the whole operation,
        // as the init that follows shows.
        EXPECT_EQ(family.badArguments(), CKR_ARGUMENTS_BAD);
        // Ended: a new operation starts at once.
        ASSERT_EQ(family.init(), CKR_OK);
        if (family.lengthQuery) {
            EXPECT_EQ(family.lengthQuery(), CKR_OK);
            // The refused init does not disturb the operation kept by the size query; the update
            // after it still succeeds.
            EXPECT_EQ(family.init(), CKR_OPERATION_ACTIVE);
        }
        ASSERT_EQ(family.update(), CKR_OK);
        // A single-part call cannot finish what an update began. It is refused, and the init on
        // the next line succeeds only because the refusal also ended the operation.
        EXPECT_EQ(family.single(), CKR_OPERATION_ACTIVE);
        ASSERT_EQ(family.init(), CKR_OK);
        EXPECT_EQ(family.single(), CKR_OK);
        // Success shows that the completed single-part call ended its operation.
        EXPECT_EQ(family.init(), CKR_OK);
        // Here it only matters that the fresh operation is not taken for one with an update behind
        // it. The call also closes the operation before the next row.
        EXPECT_NE(family.single(), CKR_OPERATION_ACTIVE);
    }
    // Empty input is input: a digest and a MAC of nothing.
    ASSERT_EQ(f->C_DigestInit(session, &sha), CKR_OK);
    length = out.size();
    // A null data pointer is accepted because the length is 0; the digest row above got
    // CKR_ARGUMENTS_BAD for a null pointer with 16 bytes announced.
    EXPECT_EQ(f->C_Digest(session, nullptr, 0, out.data(), &length), CKR_OK);
    // Only the length bytes written by this call are compared, as the rest of out belongs to
    // earlier results.
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + length)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_EQ(f->C_SignInit(session, &mac, hmac), CKR_OK);
    length = out.size();
    EXPECT_EQ(f->C_Sign(session, nullptr, 0, out.data(), &length), CKR_OK);
    // The same rule for random data: a null pointer is no error when zero bytes are wanted.
    EXPECT_EQ(f->C_GenerateRandom(session, nullptr, 0), CKR_OK);
}

}  // namespace
}  // namespace enginetest

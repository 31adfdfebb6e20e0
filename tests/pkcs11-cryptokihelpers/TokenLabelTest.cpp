// Labels of virtual slots.
#include <gtest/gtest.h>

#include <cstring>

#include "pkcs11/cryptokihelpers/TokenLabel.h"
#include "slot/SlotBench.h"

namespace corvex::pkcs11 {
namespace {

// Checks how the 32-byte label of a token is composed, shortened and written. One helper joins an
// application name and a credential name into a text, another copies a text into the fixed field,
// and a third picks the scheme by the label already in the field and the index of the slot's
// description. That third step reads and overwrites the same field, so the tests write the card's
// label again before each call.
std::string labelOf(const CK_TOKEN_INFO& info) { return std::string(reinterpret_cast<const char*>(info.label), 32); }

// The text must not exceed 32 bytes, or the unsigned subtraction wraps. "PIN1" gets 28 spaces.
std::string padded(const std::string& text) { return text + std::string(32 - text.size(), ' '); }

TEST(TokenLabelTest, CombinedScheme) {
    struct Case {
        const char* name;
        std::string application;
        std::string credential;
        std::string expected;
    };
    // In the third case the shortened credential with its brackets takes 18 bytes and the space
    // before it one more, which leaves 13 for the name: 10 letters and the ellipsis.
    const Case cases[] = {
        {"fits", "Signature Application  ", "PIN", "Signature Application (PIN)"},
        {"Application shortened", "Application de signature qualifiee", "PIN", "App. signature qualifiee (PIN)"},
        {"Biometric shortened", "Authentication", "Biometric fingerprint", "Authentica... (Bio. fingerprint)"},
        {"cut with an ellipsis", "A very long application name for testing", "User PIN",
         "A very long applic... (User PIN)"},
        // A credential part longer than 29 bytes leaves no room for the name (never a negative length).
        {"capital Empreintes is kept", "Identification", "Empreintes digitales du titulaire",
         "... (Empreintes digitales du tit"},
    };
    for (const Case& c : cases) {
        std::string label = combinedLabel(c.application, c.credential);
        std::string shown = label.substr(0, std::min<std::size_t>(label.size(), 32));
        EXPECT_EQ(shown, c.expected.substr(0, std::min<std::size_t>(c.expected.size(), 32))) << c.name;
    }
}

TEST(TokenLabelTest, LabelsAreCutOnCharacterBoundaries) {
    CK_TOKEN_INFO info;
    // 31 ASCII bytes and a two-byte character: the character does not fit and is left out whole.
    copyLabel(std::string(31, 'a') + "\xC3\xA9", info.label, 32);
    EXPECT_EQ(labelOf(info), std::string(31, 'a') + " ");
    // 3 + 29 bytes fill the field exactly, so the second three-byte character is dropped and no
    // padding follows.
    copyLabel("\xE2\x82\xAC" + std::string(29, 'b') + "\xE2\x82\xAC", info.label, 32);
    EXPECT_EQ(labelOf(info), "\xE2\x82\xAC" + std::string(29, 'b'));
    // Non-ASCII names stay UTF-8: no Latin-1 round trip doubles their bytes.
    EXPECT_EQ(combinedLabel("Biom\xC3\xA9trie", "PIN"), "Biom\xC3\xA9trie (PIN)");
}

TEST(TokenLabelTest, SchemesByCardLabel) {
    slottest::Token token({0x3B, 0x00});
    slotDescription user, signature;
    user.applicationName = "Authentication";
    user.credentialLabel = "User PIN";
    signature.applicationName = "Signature";
    signature.credentialLabel = "Signature PIN";
    token.descriptions = {user, signature};
    CK_TOKEN_INFO info;

    copyLabel("Estonia eID", info.label, 32);
    // Index 1 gives PIN2. The six bytes of "PIN2 (" leave 26 for the callback's text, so its tail
    // and the closing bracket are cut.
    updateTokenLabel(&token, 1, &info, [] { return std::string("MUSTERMANN,MAX,38001085718EXTRA"); });
    EXPECT_EQ(labelOf(info), "PIN2 (MUSTERMANN,MAX,38001085718");
    copyLabel("Estonia eID", info.label, 32);
    updateTokenLabel(&token, 0, &info);
    EXPECT_EQ(labelOf(info), padded("PIN1"));

    copyLabel("Rijkspas 2", info.label, 32);
    // For this card label the application name stands alone, without the credential in brackets.
    updateTokenLabel(&token, 1, &info);
    EXPECT_EQ(labelOf(info), padded("Signature"));

    copyLabel("Card", info.label, 32);
    updateTokenLabel(&token, 0, &info);
    EXPECT_EQ(labelOf(info), padded("Authentication (User PIN)"));
    copyLabel("Card", info.label, 32);
    updateTokenLabel(&token, 2, &info);
    EXPECT_EQ(labelOf(info), padded("Card")) << "past the descriptions: unchanged";
}

}  // namespace
}  // namespace corvex::pkcs11

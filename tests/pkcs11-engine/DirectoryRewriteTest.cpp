// A write rewrites the card's directory files: every entry the write does not touch stays byte for
// byte as the card held it, in every directory, and every other object keeps its rules
// (CKA_DESTROYABLE, CKA_MODIFIABLE) as a fresh initialisation reads them, for each write kind on
// each family that takes writes.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TokenSlots.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/FileSystemCard.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11-library/CardChanges.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The process id gives each running test process a reader name of its own.
const std::string kReader = "Directory rewrite " + std::to_string(::getpid());
// Not const, because the value pointer of a CK_ATTRIBUTE is a pointer to non-const.
CK_BBOOL kTrue = CK_TRUE;
const Bytes kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// The directory files of the families' emulations: AOD, PrKD, PuKD, CD and, where there
// are, DCOD and SKD, all in DF 5015.
const uint16_t kDirectories[] = {0x4401, 0x4402, 0x4403, 0x4404, 0x4405, 0x4406};

// A kind of card under test. make returns a new card each time, so one write does not see the
// results of another.
struct Family {
    const char* name;
    std::function<std::shared_ptr<cardemu::FileSystemCard>()> make;
    const char* pin;
};

// The names are keys: the lists in kWrites refer to them and family() looks them up. The casts
// give a null pointer if the card is no FileSystemCard, which checkWrite catches before inserting
// it.
const Family kFamilies[] = {
    {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin},
    {"IAS-ECC",
     [] { return std::dynamic_pointer_cast<cardemu::FileSystemCard>(cardemu::makeVpcdCard("iasecc")); },
     cardemu::IasEccCard::kUserPin},
    {"notary",
     [] { return std::dynamic_pointer_cast<cardemu::FileSystemCard>(cardemu::makeVpcdCard("notary")); },
     cardemu::IasEccCard::kUserPin},
    {"Veritra", [] { return std::make_shared<cardemu::VeritraTestCard>(); }, cardemu::VeritraTestCard::kUserPin},
};

// The entries of a directory file, each as its TLV, up to the zero bytes that pad the file.
std::vector<Bytes> entriesOf(const Bytes& file) {
    // For a file of 30 03 01 02 03 00 00 the result is one entry of five bytes: header 2 plus
    // length 3, then the zero byte ends the walk.
    std::vector<Bytes> out;
    std::size_t at = 0;
    // An entry needs at least a tag and a length byte. The tag is taken as one byte.
    while (at + 2 <= file.size() && file[at] != 0x00) {
        std::size_t length = file[at + 1], header = 2;
        // With the high bit set, the low seven bits count the length bytes that follow. 82 01 2C
        // gives octets 2, length 300 and header 4.
        if (length & 0x80) {
            const std::size_t octets = length & 0x7F;
            // Leaves out the indefinite form (80) and lengths of more than three bytes, and makes
            // sure the length bytes lie within the file before they are read.
            if (octets == 0 || octets > 3 || at + 2 + octets > file.size()) break;
            length = 0;
            for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | file[at + 2 + i];
            header += octets;
        }
        // An entry that would run past the end of the file ends the walk; the entries found before
        // it are kept.
        if (at + header + length > file.size()) break;
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + header + length));
        at += header + length;
    }
    return out;
}

using Directories = std::map<uint16_t, std::vector<Bytes>>;

// Reads the files straight from the emulated card and not through the library, so the comparison
// does not depend on how the library parses them. A family without one of the files simply has no
// element for it.
Directories directories(const cardemu::FileSystemCard& card) {
    Directories out;
    for (uint16_t fid : kDirectories)
        if (card.exists({0x5015, fid})) out[fid] = entriesOf(card.content({0x5015, fid}));
    return out;
}

// Whether an entry holds the label as its UTF-8 string.
bool labelled(const Bytes& entry, const std::string& label) {
    // Tag and length are part of the search. "renamed" is looked for as 0C 07 and its seven
    // letters, so a longer label that merely contains the word does not match. The single length
    // byte suits labels of up to 127 bytes.
    Bytes tlv = {0x0C, static_cast<uint8_t>(label.size())};
    tlv.insert(tlv.end(), label.begin(), label.end());
    return std::search(entry.begin(), entry.end(), tlv.begin(), tlv.end()) != entry.end();
}

// Only carries the function list and the handle to the helpers; it owns neither and closes
// nothing.
struct Session {
    CK_FUNCTION_LIST* f;
    CK_SESSION_HANDLE h;
};

// Returns at most 64 handles, and an empty list if the search cannot start.
std::vector<CK_OBJECT_HANDLE> find(const Session& s, CK_ATTRIBUTE* t, CK_ULONG n) {
    std::vector<CK_OBJECT_HANDLE> found(64);
    CK_ULONG count = 0;
    if (s.f->C_FindObjectsInit(s.h, t, n) != CKR_OK) return {};
    // If this call fails, count stays 0 and the result is empty.
    s.f->C_FindObjects(s.h, found.data(), found.size(), &count);
    // Ends the search in either case; while it is open, the session would refuse the next
    // C_FindObjectsInit.
    s.f->C_FindObjectsFinal(s.h);
    found.resize(count);
    return found;
}

std::string labelOf(const Session& s, CK_OBJECT_HANDLE o) {
    char label[256];
    CK_ATTRIBUTE a = {CKA_LABEL, label, sizeof label};
    if (s.f->C_GetAttributeValue(s.h, o, &a, 1) != CKR_OK) return {};
    // The label comes without a terminating zero, so its end is taken from the length that the
    // call stored.
    return std::string(label, a.ulValueLen);
}

// The card objects by class and label, with their CKA_DESTROYABLE and CKA_MODIFIABLE.
using Rules = std::map<std::pair<CK_OBJECT_CLASS, std::string>, std::pair<CK_BBOOL, CK_BBOOL>>;

// Class and label identify an object here because handles are not comparable between two
// initialisations. Objects that share both fall into one element, so the size of the map counts
// distinct pairs.
Rules rulesOf(const Session& s) {
    Rules out;
    CK_ATTRIBUTE t = {CKA_TOKEN, &kTrue, sizeof kTrue};
    for (CK_OBJECT_HANDLE o : find(s, &t, 1)) {
        CK_OBJECT_CLASS cls = 0;
        CK_BBOOL destroyable = CK_FALSE, modifiable = CK_FALSE;
        CK_ATTRIBUTE a[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_DESTROYABLE, &destroyable, sizeof destroyable},
                            {CKA_MODIFIABLE, &modifiable, sizeof modifiable}};
        // An object that does not answer all three attributes is left out of the map.
        if (s.f->C_GetAttributeValue(s.h, o, a, 3) != CKR_OK) continue;
        out[{cls, labelOf(s, o)}] = {destroyable, modifiable};
    }
    return out;
}

CK_OBJECT_HANDLE privateKey(const Session& s, CK_KEY_TYPE type) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
    const std::vector<CK_OBJECT_HANDLE> found = find(s, t, 2);
    // 0 is the invalid handle in PKCS#11 and tells the caller that there is no such key.
    return found.empty() ? 0 : found.front();
}

// What a write does to the card's objects, as a fresh initialisation lists them.
enum class Effect { Adds, Renames, Removes };

// A write; `target` is the label of the card object it changes or removes (empty: it only adds).
struct Write {
    const char* name;
    // Chooses the check in the last part of checkWrite.
    Effect effect;
    // Runs in a logged-in session. It sets target to the label as it was before the write, because
    // that is how checkWrite finds the entries in the old state.
    std::function<CK_RV(const Session&, std::string& target)> run;
    // Names from kFamilies; a family that does not take this write is left out.
    std::vector<std::string> families;
    // What a process of its own writes before the card is looked at; none when empty.
    std::function<CK_RV(const Session&)> prepare = {};
};

// Makes the pair with a label and an identifier of its own on both halves. target stays empty, so
// no existing entry is allowed to change.
CK_RV generate(const Session& s, std::string&) {
    CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_BYTE id[] = {0x61};
    char label[] = "second";
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                          {CKA_ID, id, sizeof id},
                          {CKA_LABEL, label, sizeof label - 1},
                          {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                           {CKA_PRIVATE, &kTrue, sizeof kTrue},
                           {CKA_ID, id, sizeof id},
                           {CKA_LABEL, label, sizeof label - 1},
                           {CKA_SIGN, &kTrue, sizeof kTrue}};
    CK_OBJECT_HANDLE pubKey = 0, privKey = 0;
    return s.f->C_GenerateKeyPair(s.h, &m, pub, 4, priv, 5, &pubKey, &privKey);
}

// Makes a P-256 key in software and stores its private value on the card as an object, in contrast
// to generate, where C_GenerateKeyPair makes the key.
CK_RV import(const Session& s, std::string&) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    BIGNUM* d = nullptr;
    // The call allocates d. On failure the key is freed here, and EVP_PKEY_free also accepts the
    // null pointer of a failed generation.
    if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) {
        EVP_PKEY_free(key);
        return CKR_GENERAL_ERROR;
    }
    Bytes value(32);
    // Pads on the left to the full 32 bytes. A private value that happens to be smaller would
    // otherwise come out shorter and vary the length of CKA_VALUE from run to run.
    BN_bn2binpad(d, value.data(), static_cast<int>(value.size()));
    BN_clear_free(d);
    EVP_PKEY_free(key);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE ec = CKK_EC;
    CK_BYTE id[] = {0x62};
    char label[] = "imported";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &ec, sizeof ec},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_PRIVATE, &kTrue, sizeof kTrue},
                        {CKA_SIGN, &kTrue, sizeof kTrue},
                        {CKA_ID, id, sizeof id},
                        {CKA_LABEL, label, sizeof label - 1},
                        {CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE o = 0;
    const CK_RV rv = s.f->C_CreateObject(s.h, t, 9, &o);
    std::fill(value.begin(), value.end(), 0);
    return rv;
}

// Shared by the creation test and by objectToRelabel, which pass different labels and identifiers.
CK_RV certificate(const Session& s, const std::string& name, CK_BYTE idByte) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    Bytes value = corvex::test::certificateFor(name);
    // Taken from the certificate itself, so CKA_SUBJECT agrees with the encoded value.
    Bytes subject = corvex::test::certificateSubject(value);
    CK_BYTE id[] = {idByte};
    std::string label = name;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_ID, id, sizeof id},
                        {CKA_LABEL, label.data(), label.size()},
                        {CKA_SUBJECT, subject.data(), subject.size()},
                        {CKA_VALUE, value.data(), value.size()},
                        {CKA_MODIFIABLE, &kTrue, sizeof kTrue}};
    CK_OBJECT_HANDLE o = 0;
    return s.f->C_CreateObject(s.h, t, 8, &o);
}

CK_RV createCertificate(const Session& s, std::string&) { return certificate(s, "created", 0x63); }


// Leaves out CKA_MODIFIABLE, whose default in PKCS#11 is true, so relabel can pick up the object.
CK_RV data(const Session& s, const std::string& name) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    std::string label = name;
    CK_BYTE value[] = {1, 2, 3, 4};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_TOKEN, &kTrue, sizeof kTrue},
                        {CKA_LABEL, label.data(), label.size()},
                        {CKA_VALUE, value, sizeof value}};
    CK_OBJECT_HANDLE o = 0;
    return s.f->C_CreateObject(s.h, t, 4, &o);
}

CK_RV createData(const Session& s, std::string&) { return data(s, "created"); }

// An object to relabel on cards whose own objects the card does not let be changed: a data
// object, or a certificate where the card holds no data objects.
CK_RV objectToRelabel(const Session& s) {
    // Any failure of the data object leads to the certificate. If that fails too, its code is
    // returned and checkWrite stops at the preparation.
    const CK_RV rv = data(s, "to relabel");
    return rv == CKR_OK ? rv : certificate(s, "to relabel", 0x64);
}

// The first object the card lets be changed.
CK_RV relabel(const Session& s, std::string& target) {
    // Data objects come first, so an object prepared for this purpose is found before the card's
    // own keys and certificates wherever data objects can be created.
    for (CK_OBJECT_CLASS cls : {CKO_DATA, CKO_PRIVATE_KEY, CKO_CERTIFICATE, CKO_PUBLIC_KEY}) {
        CK_ATTRIBUTE t[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                            {CKA_CLASS, &cls, sizeof cls},
                            {CKA_MODIFIABLE, &kTrue, sizeof kTrue}};
        // The search itself asks for CKA_MODIFIABLE, so objects that the card protects are not
        // tried.
        const std::vector<CK_OBJECT_HANDLE> found = find(s, t, 3);
        if (found.empty()) continue;
        // Read before the change; afterwards the object answers with the new label.
        target = labelOf(s, found.front());
        char label[] = "renamed";
        CK_ATTRIBUTE a = {CKA_LABEL, label, sizeof label - 1};
        return s.f->C_SetAttributeValue(s.h, found.front(), &a, 1);
    }
    // Reached when no class has a modifiable object. The error makes checkWrite fail instead of
    // passing without a write.
    return CKR_GENERAL_ERROR;
}

// Destroys the first EC private key found. An entry of its public key under the same label counts
// as the target's too and may change.
CK_RV destroy(const Session& s, std::string& target) {
    const CK_OBJECT_HANDLE key = privateKey(s, CKK_EC);
    if (key == 0) return CKR_GENERAL_ERROR;
    target = labelOf(s, key);
    return s.f->C_DestroyObject(s.h, key);
}

// With the families listed, this makes 22 combinations: five writes on four families each, and the
// data object on two.
const Write kWrites[] = {
    {"EC key pair generated", Effect::Adds, generate, {"PKCS#15", "IAS-ECC", "notary", "Veritra"}},
    {"EC private key imported", Effect::Adds, import, {"PKCS#15", "IAS-ECC", "notary", "Veritra"}},
    {"certificate created", Effect::Adds, createCertificate, {"PKCS#15", "IAS-ECC", "notary", "Veritra"}},
    {"data object created", Effect::Adds, createData, {"PKCS#15", "Veritra"}},
    {"object relabelled", Effect::Renames, relabel, {"PKCS#15", "IAS-ECC", "notary", "Veritra"}, objectToRelabel},
    {"private key destroyed", Effect::Removes, destroy, {"PKCS#15", "IAS-ECC", "notary", "Veritra"}},
};

const Family& family(const std::string& name) {
    for (const Family& f : kFamilies)
        if (name == f.name) return f;
    // A misspelt name in kWrites ends the test with an exception instead of silently skipping a
    // family.
    throw std::invalid_argument(name);
}

bool logIn(const Session& s, const Family& fam) {
    // C_Login takes a pointer to non-const characters, so the PIN is copied into a string that
    // offers one.
    std::string pin = fam.pin;
    return s.f->C_Login(s.h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) == CKR_OK;
}

// A read-write session on the first token, logged in.
bool openLoggedIn(Session& s, const Family& fam) {
    const std::vector<CK_SLOT_ID> slots = enginetest::tokenSlots(s.f);
    // The order of the conditions matters: slots[0] exists only if the list is not empty, and the
    // login needs the handle that C_OpenSession stored.
    return !slots.empty() &&
           s.f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s.h) == CKR_OK &&
           logIn(s, fam);
}

// The card objects' rules as a fresh initialisation of the library reads them, logged in.
Rules freshRules(const Family& fam) {
    // The engine lives only as long as this call, so each call reads the card anew. It must not
    // overlap with another engine in this process, which is why checkWrite keeps its own in inner
    // scopes.
    const enginetest::InitializedEngine engine;
    if (engine.f == nullptr) return {};
    Session s{engine.f, 0};
    // An empty map also stands for a failed session or login; callers have to treat it as a
    // failure.
    return openLoggedIn(s, fam) ? rulesOf(s) : Rules{};
}

// One write on a fresh card of the family.
void checkWrite(const Write& write, const Family& fam) {
    // Takes the rules and directory bytes, performs the write, then takes both again and compares.
    // Being void, it can use ASSERT, which leaves the function at the first failure that makes
    // later checks pointless.
    cardemu::FakePcsc pcsc;
    pcsc.addReader(kReader);
    const std::shared_ptr<cardemu::FileSystemCard> card = fam.make();
    ASSERT_TRUE(card);
    pcsc.insertCard(kReader, card);
    // The preparation ends with its own engine before the first state is recorded, so the prepared
    // object belongs to the state that must be kept.
    if (write.prepare) {
        const enginetest::InitializedEngine engine;
        ASSERT_NE(engine.f, nullptr);
        Session s{engine.f, 0};
        ASSERT_TRUE(openLoggedIn(s, fam));
        ASSERT_EQ(write.prepare(s), CKR_OK);
    }
    const Rules rulesBefore = freshRules(fam);
    // With an empty map, the loops over rulesBefore would have nothing to compare and would pass.
    ASSERT_FALSE(rulesBefore.empty());
    const Directories before = directories(*card);
    std::string target;
    {
        const enginetest::InitializedEngine engine;
        ASSERT_NE(engine.f, nullptr);
        Session s{engine.f, 0};
        ASSERT_TRUE(openLoggedIn(s, fam));
        ASSERT_EQ(write.run(s, target), CKR_OK);
        // The writing process too keeps every other object's rules.
        const Rules now = rulesOf(s);
        for (const auto& [object, rules] : rulesBefore) {
            // The changed object is judged by the switch on write.effect further down.
            if (object.second == target) continue;
            const auto found = now.find(object);
            ASSERT_NE(found, now.end()) << object.second;
            EXPECT_EQ(found->second, rules) << object.second << ", in the writing process";
        }
    }
    const Directories after = directories(*card);
    // The target's entries may go or change (a private key with its public key); every other
    // entry is there as it was.
    for (const auto& [fid, entries] : before) {
        // at() throws if a directory file that existed before is gone.
        const std::vector<Bytes>& now = after.at(fid);
        for (const Bytes& entry : entries) {
            // For writes that only add, target is empty and every earlier entry has to be found
            // again.
            if (!target.empty() && labelled(entry, target)) continue;
            // The entry is searched for in the whole file, so it may have moved to another place
            // as long as its bytes are the same.
            EXPECT_NE(std::find(now.begin(), now.end(), entry), now.end())
                << "an entry of " << std::hex << fid << " changed";
        }
    }
    const Rules rulesAfter = freshRules(fam);
    // The write itself is there too.
    const auto labels = [](const Rules& rules, const std::string& label) {
        return std::count_if(rules.begin(), rules.end(), [&](const auto& r) { return r.first.second == label; });
    };
    switch (write.effect) {
        // Only growth is required, because a generated pair can add more than one object while a
        // certificate adds one.
        case Effect::Adds: EXPECT_GT(rulesAfter.size(), rulesBefore.size()); break;
        case Effect::Renames: EXPECT_EQ(labels(rulesAfter, "renamed"), 1); break;
        case Effect::Removes:
            // The private key itself must be gone. The total must shrink as well, which would fail
            // if another object had appeared in its place.
            EXPECT_EQ(rulesAfter.count({CKO_PRIVATE_KEY, target}), 0u);
            EXPECT_LT(rulesAfter.size(), rulesBefore.size());
            break;
    }
    for (const auto& [object, rules] : rulesBefore) {
        if (object.second == target) continue;
        const auto found = rulesAfter.find(object);
        ASSERT_NE(found, rulesAfter.end()) << object.second;
        // The two rules are compared separately so that the message names the attribute that
        // differs.
        EXPECT_EQ(found->second.first, rules.first) << object.second << ": CKA_DESTROYABLE";
        EXPECT_EQ(found->second.second, rules.second) << object.second << ": CKA_MODIFIABLE";
    }
}

TEST(DirectoryRewrite, AWriteLeavesEveryOtherEntryAndItsRulesAsTheCardHeldThem) {
    for (const Write& write : kWrites) {
        for (const std::string& name : write.families) {
            // Names the family and the write in each failure message. An ASSERT inside checkWrite
            // ends that combination only, and the loop goes on with the next.
            SCOPED_TRACE(name + ": " + write.name);
            checkWrite(write, family(name));
        }
    }
}

}  // namespace


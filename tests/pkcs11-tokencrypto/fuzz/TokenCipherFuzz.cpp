// libFuzzer target over what the token makes of a card's symmetric decipherment: the PKCS#7
// padding the host removes after a _PAD mechanism (the card ciphers whole blocks), for any
// plaintext the card answers, through the token cipher as the engine drives it.
//
// Input: a mechanism byte, sixteen IV bytes, a chunk length byte, then the card's answer length
// (two bytes) and answer, then the ciphertext the caller passes in chunks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/FileSystemCard.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/apdulog/ApduLoggingLayer.h"
#include "pkcs11/cryptokihelpers/CipherFactories.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/token/Token.h"
#include "pkcs11/tokencrypto/TokenCipher.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Mech = chipcore::datamodel::CryptoMechanism;
using Status = chipcore::card::CardServiceInterface::Status;

const std::string kReader = "Fuzz Token Reader 0";
const Bytes kApplet = {0xA0, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};

// A card service whose symmetric operations answer what the input says the card answered.
struct AnsweringService : chipcore::card::CardService {
    explicit AnsweringService(chipcore::iso7816::ApduStack* stack)
        : CardService(stack, chipcore::iso7816::Aid(kApplet), chipcore::iso7816::Aid(),
                      chipcore::card::CardProfile::Generic) {}
    Bytes answer;
    Status decipher(uint8_t, Mech, const Bytes&, Bytes& out, const Bytes&) override {
        out = answer;
        return kOk;
    }
    Status encipher(uint8_t, Mech, const Bytes&, Bytes& out, const Bytes&) override {
        out = answer;
        return kOk;
    }
};

struct Bench {
    cardemu::FakePcsc pcsc;
    std::shared_ptr<cardemu::FileSystemCard> card = std::make_shared<cardemu::FileSystemCard>();
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;
    AnsweringService* service = nullptr;
    std::shared_ptr<corvex::pkcs11::Token> token;
    corvex::pkcs11::SecretKeyObject aes;
    corvex::pkcs11::SecretKeyObject des;

    Bench() {
        char dir[] = "/tmp/corvex-token-fuzz-XXXXXX";
        if (!mkdtemp(dir)) __builtin_trap();
        const std::string cfg = std::string(dir) + "/corvex.cfg";
        std::ofstream(cfg) << "<Settings Type=\"Settings\" Version=\"1.0\"><Property Name=\"LogLevel\">0</Property>"
                              "<Property Name=\"EnableVirtualSlot\">false</Property><Collection Name=\"SmartCardsAidDB\">"
                              "<Class Type=\"SmartCard\" Version=\"1.0\"><Property Name=\"Applet\">iso7816</Property>"
                              "<Property Name=\"Aid\">A0000000010203</Property></Class></Collection></Settings>";
        corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
            corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({cfg}));
        // Read once: the file and its directory go at once.
        std::remove(cfg.c_str());
        rmdir(dir);
        card->addDf({}, 0x5000, kApplet);
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, card);
        reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
        if (reader->connect(3, false) != 0) __builtin_trap();
        auto mgr = std::make_unique<corvex::pkcs11::SmApduStackMgr>(
            kReader, nullptr, reader, std::make_unique<corvex::pkcs11::ApduLoggingLayer>(*reader, nullptr),
            chipcore::card::CardType::Iso7816, chipcore::card::CardProfile::Generic, false);
        auto s = std::make_unique<AnsweringService>(mgr->getStack());
        service = s.get();
        token = std::make_shared<corvex::pkcs11::Token>(nullptr, std::move(s), std::move(mgr), kReader, false);
        token->startAnalyseCardContent();
        token->setMainCredentialID(0);
        token->initialize();
        key(aes, CKK_AES, 16, 3);
        key(des, CKK_DES3, 24, 4);
    }

    static void key(corvex::pkcs11::SecretKeyObject& k, CK_KEY_TYPE type, CK_ULONG length, uint8_t reference) {
        chipcore::datamodel::CardPath path;
        path.adfList.push_back(kApplet);
        path.id = reference;
        const std::string id = corvex::pkcs11::toUniqueID(CKO_SECRET_KEY, path);
        k.addAttribute(CKA_KEY_TYPE, type);
        k.addAttribute(CKA_VALUE_LEN, length);
        k.addAttribute(CKA_UNIQUE_ID, Bytes(id.begin(), id.end()));
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const CK_MECHANISM_TYPE kMechanisms[] = {CKM_AES_CBC_PAD, CKM_AES_CBC, CKM_AES_ECB, CKM_DES3_CBC_PAD,
                                                    CKM_DES3_CBC, CKM_DES3_ECB};
    if (size < 20) return 0;
    Bench& b = bench();
    const CK_MECHANISM_TYPE type = kMechanisms[data[0] % (sizeof kMechanisms / sizeof kMechanisms[0])];
    const bool aes = type == CKM_AES_CBC_PAD || type == CKM_AES_CBC || type == CKM_AES_ECB;
    Bytes iv(data + 1, data + (aes ? 17 : 9));
    const std::size_t chunk = data[17] % 48 + 1;
    std::size_t at = 18;
    const std::size_t n = (std::size_t(data[at]) << 8) | data[at + 1];
    at += 2;
    const std::size_t take = n < size - at ? n : size - at;
    b.service->answer.assign(data + at, data + at + take);
    at += take;
    const Bytes in(data + at, data + size);

    const bool ecb = type == CKM_AES_ECB || type == CKM_DES3_ECB;
    CK_MECHANISM mechanism{type, ecb ? nullptr : iv.data(), ecb ? 0 : static_cast<CK_ULONG>(iv.size())};
    CK_RV rv = CKR_OK;
    auto cipher = corvex::pkcs11::createSymmetricTokenCipher(aes ? &b.aes : &b.des, &mechanism, nullptr, b.token.get(), rv);
    auto* symmetric = dynamic_cast<corvex::pkcs11::SymmetricTokenCipher*>(cipher.get());
    if (!symmetric) return 0;
    const bool padded = type == CKM_AES_CBC_PAD || type == CKM_DES3_CBC_PAD;
    Bytes out;
    try {
        symmetric->decryptInit();
        for (std::size_t i = 0; i < in.size(); i += chunk) {
            const std::size_t k = chunk < in.size() - i ? chunk : in.size() - i;
            symmetric->decryptUpdate(Bytes(in.begin() + i, in.begin() + i + k), out);
        }
        symmetric->decryptFinal(out);
    } catch (const std::exception&) {
        // The token cipher reports a failed card operation by exception, as the engine expects.
    }
    // With a _PAD mechanism the plaintext is the card's answer less a padding that checks, else
    // nothing; without, it is the answer as it stands (or nothing when the operation failed).
    const Bytes& answer = b.service->answer;
    if (padded) {
        const std::size_t block = aes ? 16 : 8;
        Bytes expected;
        bool valid = !answer.empty() && answer.size() % block == 0 && answer.back() != 0 && answer.back() <= block;
        for (std::size_t i = answer.size() - (valid ? answer.back() : 0); valid && i < answer.size(); ++i)
            valid = answer[i] == answer.back();
        if (valid) expected.assign(answer.begin(), answer.end() - answer.back());
        if (symmetric->getError() == CKR_OK ? out != expected : !out.empty()) __builtin_trap();
    } else if (!out.empty() && out != answer) {
        __builtin_trap();
    }
    (void)rv;
    return 0;
}

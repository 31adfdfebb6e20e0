// ISO/IEC 7816-4 secure messaging as PACE channels use it: command data
// encrypted in '87' (even INS) or '85' (odd INS), the expected length in '97',
// the status in '99' and an 8-byte checksum in '8E', with a send sequence counter
// stepped once per command and once per response.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/framework-crypto/Padder.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"
#include "chipcore/sm/SmEncapsulationLayer.h"

namespace chipcore::iso7816 {

class SmIsoEncapsulationLayer : public SmEncapsulationLayer {
public:
    explicit SmIsoEncapsulationLayer(ApduStack& lower) : SmEncapsulationLayer(lower) {}
    ~SmIsoEncapsulationLayer() override;

    // Also records in the cache that the session is over.
    void stopWrapping() override;
    std::unique_ptr<CommandApdu> wrap(const CommandApdu& command) override;
    std::unique_ptr<ResponseApdu> unwrap(const ResponseApdu& response) override;

    void setSmParamsHandler(const SmParamsHandler& handler) { m_smParamsHandler = handler; }

    // The data object '87' (01 and the cryptogram) or '85' for the command data.
    virtual std::vector<uint8_t> encryptedData(crypto::SymmetricCipher& cipher, crypto::Padder& padder,
                                               uint8_t ins, const core::IntBuffer<uint8_t>& data);
    // counter || header || data object || length object, padded when a padder is given.
    virtual std::vector<uint8_t> buildCryptographicChecksumData(crypto::Padder* padder,
                                                                const std::vector<uint8_t>& header,
                                                                const std::vector<uint8_t>& counter,
                                                                const std::vector<uint8_t>& dataObject,
                                                                const std::vector<uint8_t>& lengthObject);

protected:
    // '97' with the command's Ne (one byte up to 256, else two), when the command has no data or
    // has an Ne; empty otherwise.
    static std::vector<uint8_t> lengthObjectOf(const CommandApdu& command);
    // The protected command: data object, length object and '8E' with the first 8 bytes of mac;
    // Ne 65536 when the plain Ne or the protected data needs the extended form. Null when the
    // data does not fit one command.
    static std::unique_ptr<CommandApdu> protectedCommand(const CommandApdu& plain, uint8_t cla,
                                                         const std::vector<uint8_t>& dataObject,
                                                         const std::vector<uint8_t>& lengthObject,
                                                         const std::vector<uint8_t>& mac);
    // The cryptogram decrypted under the cipher's IV as set, without its ISO/IEC 9797-1 method 2
    // padding, as a response with that status; 6988 when the padding is wrong.
    static std::unique_ptr<ResponseApdu> decryptedResponse(crypto::SymmetricCipher& cipher, const uint8_t* cryptogram,
                                                           std::size_t length, uint16_t sw, bool hide);
    // Takes the stored counter, steps it and stores it; false when the store failed.
    bool stepCounter();
    bool isTdes112() const;
    // IV = E(K, counter) with a zero IV, except for two-key triple DES (zero IV).
    void setCounterIv(crypto::SymmetricCipher& cipher);
    std::vector<uint8_t> macOf(const std::vector<uint8_t>& input);

    SmParamsHandler m_smParamsHandler;
};

}  // namespace chipcore::iso7816

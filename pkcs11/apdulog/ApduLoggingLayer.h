// The APDU stack layer that writes every command and answer to the process log at debug level,
// as they travel between the reader and the card. PINs, reference data, imported keys and
// secret answers are never written: only their lengths and a "*".
#pragma once

#include <memory>

#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/ResponseApdu.h"

namespace corvex::pkcs11 {

class ApduLoggingLayer : public chipcore::iso7816::ApduStackLayer {
public:
    // Neither is owned; a null logger writes nothing.
    ApduLoggingLayer(chipcore::iso7816::ApduStack& lower, chipcore::core::Logger* logger);

    uint32_t transmit(const chipcore::iso7816::CommandApdu& command,
                      std::unique_ptr<chipcore::iso7816::ResponseApdu>& response, bool inTransaction) override;
    // The transaction below is this layer's (its token's) for every thread that uses it.
    uint32_t beginTransaction() override;
    uint32_t endTransaction() override;

    // The command line, "CAPDU - cla ins p1 p2[ NC=n data| NC=n *][ NE=n]".
    static std::unique_ptr<char[]> formatCApdu(const chipcore::iso7816::CommandApdu& command);
    // The response line, "RAPDU [NA=n - data |- ]SW=xxxx"; hidden data reads "NA=n - * ".
    static std::unique_ptr<char[]> formatRApdu(const chipcore::iso7816::ResponseApdu& response, bool hideData = false);
    static std::unique_ptr<char[]> formatMsg(const char* text);

    // Commands whose data is a secret: VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER (both
    // INS forms each) and key import (PUT DATA).
    static bool hidesCommandData(const chipcore::iso7816::CommandApdu& command);
    // Commands whose answer is a secret: PSO DECIPHER, key agreement (GENERAL AUTHENTICATE) and
    // INTERNAL AUTHENTICATE.
    static bool hidesResponseData(const chipcore::iso7816::CommandApdu& command);

private:
    chipcore::core::Logger* m_logger;
};

}  // namespace corvex::pkcs11

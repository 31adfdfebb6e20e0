// The owner of a card's APDU stack: the reader, the logging layer over it and, once secure
// channels exist, the secure-messaging layer above that. Without a secure channel both stacks
// are the logging layer.
#pragma once

#include <memory>
#include <string>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/apdulog/ApduLoggingLayer.h"

namespace corvex::pkcs11 {

class CtxManager;

class SmApduStackMgr {
public:
    SmApduStackMgr(std::string readerName, CtxManager* context, std::shared_ptr<chipcore::iso7816::SCardReader> reader,
                   std::unique_ptr<ApduLoggingLayer> logging, chipcore::card::CardType type,
                   chipcore::card::CardProfile profile, bool smRequired)
        : m_readerName(std::move(readerName)),
          m_context(context),
          m_reader(std::move(reader)),
          m_logging(std::move(logging)),
          m_type(type),
          m_profile(profile),
          m_smRequired(smRequired) {}
    SmApduStackMgr(const SmApduStackMgr&) = delete;
    SmApduStackMgr& operator=(const SmApduStackMgr&) = delete;

    // The stack card commands go through (secure messaging when a channel is built).
    chipcore::iso7816::ApduStack* getStack() { return m_logging.get(); }
    // The stack without secure messaging.
    chipcore::iso7816::ApduStack* getApduStack() { return m_logging.get(); }
    chipcore::iso7816::SCardReader* getReader() { return m_reader.get(); }
    bool isSmRequired() const { return m_smRequired; }
    chipcore::card::CardType cardType() const { return m_type; }
    chipcore::card::CardProfile cardProfile() const { return m_profile; }
    const std::string& readerName() const { return m_readerName; }
    CtxManager* context() const { return m_context; }

private:
    std::string m_readerName;
    CtxManager* m_context;
    // Declared first so that it is destroyed after the layers over it.
    std::shared_ptr<chipcore::iso7816::SCardReader> m_reader;
    std::unique_ptr<ApduLoggingLayer> m_logging;
    chipcore::card::CardType m_type;
    chipcore::card::CardProfile m_profile;
    bool m_smRequired;
};

}  // namespace corvex::pkcs11

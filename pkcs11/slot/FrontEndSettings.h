// What the reader, slot, session and dialog managers read of the library settings. The
// library settings object answers through this view; tests give their own values.
#pragma once

#include <cstdint>
#include <string>

#include "chipcore/i10n/Language.h"

namespace corvex::pkcs11 {

class FrontEndSettings {
public:
    virtual ~FrontEndSettings() = default;

    // Readers and slots.
    virtual uint32_t getReaderShareMode() const = 0;
    virtual uint32_t getReaderPreferredProtocols() const = 0;
    virtual bool useVirtualSlot() const = 0;
    virtual bool isAllowedReader(const std::string& readerName) const = 0;
    // Sessions: lifetime in seconds, 0 for none.
    virtual int getSessionTimeout() const = 0;
    virtual bool isCreatePublicSessionKeyDisabled() const = 0;
    // Dialogs.
    virtual chipcore::i10n::Language getLanguage() const = 0;
    virtual int getCredentialDisplayMode() const = 0;
    // Seconds.
    virtual int getPinPadTimeout() const = 0;
};

// Forwards the view to any settings class that has the same getters.
template <class Settings>
class FrontEndSettingsOf : public FrontEndSettings {
public:
    explicit FrontEndSettingsOf(const Settings& s) : m_s(s) {}
    uint32_t getReaderShareMode() const override { return static_cast<uint32_t>(m_s.getReaderShareMode()); }
    uint32_t getReaderPreferredProtocols() const override {
        return static_cast<uint32_t>(m_s.getReaderPreferredProtocols());
    }
    bool useVirtualSlot() const override { return m_s.useVirtualSlot(); }
    bool isAllowedReader(const std::string& name) const override { return m_s.isAllowedReader(name); }
    int getSessionTimeout() const override { return static_cast<int>(m_s.getSessionTimeout()); }
    bool isCreatePublicSessionKeyDisabled() const override { return m_s.isCreatePublicSessionKeyDisabled(); }
    chipcore::i10n::Language getLanguage() const override { return m_s.getLanguage(); }
    int getCredentialDisplayMode() const override { return static_cast<int>(m_s.getCredentialDisplayMode()); }
    int getPinPadTimeout() const override { return static_cast<int>(m_s.getPinPadTimeout()); }

private:
    const Settings& m_s;
};

}  // namespace corvex::pkcs11

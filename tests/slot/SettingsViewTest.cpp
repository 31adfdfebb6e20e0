/*
 * Fills an XML configuration in memory, gives it to a settings object and checks that every value
 * set comes back through the getters of the front-end view.
 */
#include <gtest/gtest.h>

#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/settings/Pkcs11XmlConfiguration.h"
#include "pkcs11/slot/FrontEndSettings.h"

using namespace corvex::pkcs11;

// The library settings answer the slot, session and dialog managers through the view.
TEST(SettingsView, ForwardsTheLibrarySettings) {
    auto config = std::make_unique<Pkcs11XmlConfiguration>();
    config->ReaderShareMode.AssignValue(1);
    config->ReaderPreferredProtocols.AssignValue(2);
    // Upper case here and lower case for the other flag below: both spellings must read as true.
    config->EnableVirtualSlot.setText("TRUE");
    config->SessionTimeout.AssignValue(7);
    config->DisableCreatePublicSessionKey.setText("true");
    config->CredentialDisplayMode.AssignValue(2);
    config->PinPadTimeoutDelay.AssignValue(45);
    static_cast<ReaderPattern*>(config->IgnoredReaders.newElement())->Pattern.setText("Refused*");
    // The move leaves `config` null, so every value has to be assigned before this line.
    const Pkcs11Settings settings(std::move(config));
    const FrontEndSettingsOf<Pkcs11Settings> view(settings);
    EXPECT_EQ(view.getReaderShareMode(), 1u);
    EXPECT_EQ(view.getReaderPreferredProtocols(), 2u);
    EXPECT_TRUE(view.useVirtualSlot());
    EXPECT_EQ(view.getSessionTimeout(), 7);
    EXPECT_TRUE(view.isCreatePublicSessionKeyDisabled());
    EXPECT_EQ(view.getCredentialDisplayMode(), 2);
    EXPECT_EQ(view.getPinPadTimeout(), 45);
    // Both names start with "Re"; only the second goes on to match "Refused*", so it alone is
    // refused.
    EXPECT_TRUE(view.isAllowedReader("Reader 1"));
    EXPECT_FALSE(view.isAllowedReader("Refused reader"));
}

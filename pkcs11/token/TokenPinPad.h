// The records and command templates a PIN-pad reader gets.
#pragma once

#include <cstdint>
#include <vector>

#include "chipcore/datamodel/Credential.h"
#include "chipcore/pcsc2/PinPad.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

enum class PinPadCommand { Verify, Change, SetNew };

// Lengths of a password credential; floorMinimum raises a minimum below 5 to 4 (the login).
chipcore::pcsc2::CredentialInfo pinPadCredentialInfo(const chipcore::datamodel::Credential* credential,
                                                     bool floorMinimum);
// The command the reader completes with the PIN blocks.
std::vector<uint8_t> pinPadTemplate(const chipcore::datamodel::Credential* credential, PinPadCommand command);
// Time-outs from the settings, format 0x82, the language identifier of the library language.
chipcore::pcsc2::Settings pinPadSettings();
uint16_t pinPadLanguageId(int languageIndex);

}  // namespace corvex::pkcs11

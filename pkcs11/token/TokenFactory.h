// The factory through which the slot layer makes the token of a card.
#pragma once

#include "pkcs11/slot/SlotToken.h"

namespace corvex::pkcs11 {

TokenFactory makeTokenFactory();

}  // namespace corvex::pkcs11

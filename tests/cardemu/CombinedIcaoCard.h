// The signature application of a combined ICAO card: the PKCS#15 test card (its tree, PINs and
// keys, Pkcs15TestCard.h) speaking the combined card's dialect:
//
//   MSE SET 00 22 41 A4/B6/B8  84 01 key first, then 80 01 algorithm (the other order 6A80);
//           algorithms 02 12 42 RSA PKCS#1, 1A RSA deciphering, 04 14 44 ECDSA, 0B ECDH
//   PSO DECIPHER 00 2A 80 86   81 and the cryptogram for RSA, 00 and the point for ECDH
//   GET DATA 00 CA DF 66       the ten-byte applet version 00 00 00 00 02 05 00 00 00 00
//   EF D003                    the card's unique number, in the MF
//
// ECDSA signatures are answered as r || s.
#pragma once

#include "cardemu/Pkcs15TestCard.h"

namespace cardemu {

class CombinedIcaoCard : public Pkcs15TestCard {
public:
    static const Bytes kUniqueNumber;
    CombinedIcaoCard();

protected:
    Bytes execute(const Command& c) override;
};

}  // namespace cardemu

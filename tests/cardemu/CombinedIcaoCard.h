// The signature application of a combined ICAO card: the PKCS#15 test card (its tree, PINs and
// keys, Pkcs15TestCard.h) speaking the combined card's dialect:
//
//   MSE SET 00 22 41 A4/B6/B8  84 01 key first, then 80 01 algorithm (the other order 6A80);
//           algorithms 02 12 42 RSA PKCS#1, 1A RSA deciphering, 04 14 44 ECDSA, 0B ECDH
//   PSO DECIPHER 00 2A 80 86   81 and the cryptogram for RSA, 00 and the point for ECDH
//   GET DATA 00 CA DF 66       the ten-byte applet version 00 00 00 00 02 05 00 00 00 00
//   EF D003                    the card's unique number, in the MF
//   the LDS application         the selection of the add-on applet or of the LDS application,
//                               and the reads after it, go to the travel-document application
//                               of TravelDocumentCard.h; any other selection leaves it
//
// The MF is named by the combined card's applet A0 00 00 09 5E 01 08 70 0A 10 00 FE 00 00 04 00
// and the ATR is that of the card analyser's "ZuvaVOVA on V10 Device" row. ECDSA signatures are
// answered as r || s.
#pragma once

#include <memory>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/TravelDocumentCard.h"

namespace cardemu {

class CombinedIcaoCard : public Pkcs15TestCard {
public:
    static const Bytes kUniqueNumber;
    static const Bytes kAppletAid;
    static const Bytes kAtr;
    CombinedIcaoCard();

    Bytes atr() const override { return kAtr; }
    TravelDocumentCard& lds() { return m_lds; }
    // The specimen of the bench (cardemu-vpcd --card icao): the combined card with DG1 of the TD3
    // holder of PersonalDataCard.h, a face of TravelDocumentCard::specimenFace() (above 32 KiB)
    // and a DG3, behind a PACE chip that knows the CAN TravelDocumentCard::kCan.
    static std::shared_ptr<Card> specimenChip();

protected:
    Bytes execute(const Command& c) override;

private:
    TravelDocumentCard m_lds;
    bool m_inLds = false;
};

}  // namespace cardemu

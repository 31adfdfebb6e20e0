// The LDS application of a travel-document chip behind the maker's add-on applet, for the lds
// card service: a personality of the plain ISO card.
//
//   SELECT 00 A4 04 0C  the add-on applet A0 00 00 09 5E 03 08 70 07 01 FE 00 00 04 00 01 and the
//                       LDS application A0 00 00 02 47 10 01 (any other name 6A82)
//   READ BINARY         00 B0 8n 00 by short file identifier n (the data group's number; the group
//                       becomes the current file), 00 B0 P1-P2 by offset in the current file, and
//                       00 B1 00 00 with the offset data object 54 for offsets past 7FFF, answered
//                       as 53 L data; a group that is not there, or a read outside the LDS
//                       application, 6A82
//
// Data groups are set whole (their complete TLV) by number. Every read by short file
// identifier counts as a read of that group. A lost application (SELECT of the LDS name 6A82
// until the card is reset) shows the service's reset.
#pragma once

#include <map>

#include "cardemu/Card.h"

namespace cardemu {

class TravelDocumentCard : public IsoCard {
public:
    static const Bytes kAppletAid;
    static const Bytes kLdsAid;

    // The CAN of the specimen chip's PACE channel.
    static constexpr const char* kCan = "123456";

    explicit TravelDocumentCard(Protocol protocol = Protocol::T1) : IsoCard(protocol) {}
    // The face of the bench's specimen document: 40000 bytes, above 32 KiB.
    static Bytes specimenFace();

    void setDataGroup(uint8_t number, const Bytes& content);
    // The LDS application answers its selection 6A82 until the next reset.
    void loseApplication();
    int reads(uint8_t number) const;
    int resets() const;
    void reset() override;

protected:
    Bytes execute(const Command& c) override;

private:
    Bytes readBinary(const Command& c);
    Bytes slice(std::size_t offset, std::size_t le, bool wrapped);

    std::map<uint8_t, Bytes> m_groups;
    std::map<uint8_t, int> m_reads;
    bool m_ldsSelected = false;
    bool m_lost = false;
    int m_current = -1;
    int m_resets = 0;
};

}  // namespace cardemu

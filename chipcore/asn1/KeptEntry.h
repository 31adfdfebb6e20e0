// The directory entry a key was read from, written back as the card held it.
#pragma once

#include <cstdint>
#include <vector>

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/KeyAttributes.h"

namespace chipcore::asn1::detail {

// The kept entry with the label and identifier the key has now: the card's bytes when neither
// changed. parts gives the choice's common object and key attributes (null for a choice of
// another kind, kept as it is).
template <class Choice, class Key, class Parts>
std::vector<uint8_t> keptKeyEntry(const Key& key, Parts parts) {
    const core::IntBuffer<uint8_t>& entry = key.getDirectoryEntry();
    Choice choice;
    asn1rt::safeBDec(choice, entry.ptr(), entry.size());
    const auto [coa, cka] = parts(choice);
    if (coa == nullptr || cka == nullptr) return entry.data();
    const bool relabelled = relabel(*coa, key.getLabel());
    const bool renamed = replaceOctets(cka->iD, key.getId());
    if (!relabelled && !renamed) return entry.data();
    return Asn1ClassHelper<Choice>::toVector(choice);
}

}  // namespace chipcore::asn1::detail

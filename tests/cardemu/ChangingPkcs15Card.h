// A hostile PKCS#15 card that changes under the library between two of its reads: with
// newMarker a new marker of its last update at every READ BINARY that answers one, with relabel
// the label of its data object "Demo data" changed at every read of its directory file. Nothing
// else on it changes.
#pragma once

#include <algorithm>
#include <string>

#include "cardemu/Pkcs15TestCard.h"

namespace cardemu {

class ChangingPkcs15Card : public Pkcs15TestCard {
public:
    bool newMarker = true;
    bool relabel = false;

protected:
    Bytes execute(const Command& c) override {
        Bytes out = Pkcs15TestCard::execute(c);
        if (c.ins != 0xB0 || out.size() < 17) return out;
        ++m_reads;
        const std::size_t end = out.size() - 2;
        // The marker is a GeneralizedTime: its hours, minutes and seconds count the reads.
        for (std::size_t i = 0; newMarker && i + 15 <= end; ++i) {
            bool time = out[i + 14] == 'Z';
            for (std::size_t k = 0; time && k < 14; ++k) time = out[i + k] >= '0' && out[i + k] <= '9';
            if (!time) continue;
            const unsigned t[3] = {(m_reads / 3600) % 24, (m_reads / 60) % 60, m_reads % 60};
            for (int k = 0; k < 3; ++k) {
                out[i + 8 + 2 * k] = static_cast<uint8_t>('0' + t[k] / 10);
                out[i + 9 + 2 * k] = static_cast<uint8_t>('0' + t[k] % 10);
            }
            break;
        }
        static const std::string kLabel = "Demo data";
        for (std::size_t i = 0; relabel && i + kLabel.size() <= end; ++i)
            if (std::equal(kLabel.begin(), kLabel.end(), out.begin() + static_cast<std::ptrdiff_t>(i))) {
                out[i + kLabel.size() - 1] = static_cast<uint8_t>('a' + m_reads % 26);
                break;
            }
        return out;
    }

private:
    unsigned m_reads = 0;
};

}  // namespace cardemu

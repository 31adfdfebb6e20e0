// Lists the PC/SC readers of the machine, optionally only those holding a card, leaving out the
// kinds of readers named in the ignore table.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace chipcore::iso7816 {

enum IgnoreReaderType { IgnoreUiccReader = 0, IgnoreWindowsHello = 1, IgnoreVirtualSmartCard = 2 };

// Kind of reader -> text matched, case-insensitively, inside the reader name (first of the pair).
extern const std::map<IgnoreReaderType, std::pair<std::string, std::string>> IgnoreReaderMap;

// The ignore rule: an empty name is refused, and so is a name containing the text of an ignored kind.
bool isAllowedReaderName(const std::bitset<3>& ignored, const std::string& readerName);

class PCSCDeviceManager {
public:
    PCSCDeviceManager() : m_ignored(0b111) {}
    void setIgnoreReaderType(std::bitset<3> types) { m_ignored = types; }

    int32_t getReadersList(std::vector<std::string>& readers, bool cardPresentOnly, bool applyIgnoreList);
    int32_t getReadersList(std::vector<std::wstring>& readers, bool cardPresentOnly, bool applyIgnoreList);
    int32_t getReadersListR(std::vector<std::string>& readers, bool cardPresentOnly, bool applyIgnoreList);
    // The same on a context the caller holds (an int32_t context handle), without the card test.
    int32_t getReadersList(int32_t context, std::vector<std::string>& readers, bool applyIgnoreList);
    bool isAllowedReader(int, const std::string& readerName) const {
        return isAllowedReaderName(m_ignored, readerName);
    }

private:
    std::bitset<3> m_ignored;
};

// Splits a PC/SC multi-string at its NUL characters, dropping empty pieces.
std::vector<std::string> splitMultiString(const char* data, std::size_t length);

}  // namespace chipcore::iso7816

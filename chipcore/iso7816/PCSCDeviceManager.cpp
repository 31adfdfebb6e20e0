#include "chipcore/iso7816/PCSCDeviceManager.h"

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/PcscApi.h"
#include "chipcore/iso7816/PcscStatus.h"

namespace chipcore::iso7816 {

const std::map<IgnoreReaderType, std::pair<std::string, std::string>> IgnoreReaderMap = {
    {IgnoreUiccReader, {"Microsoft UICC ISO Reader", ""}},
    {IgnoreWindowsHello, {"Windows Hello", ""}},
    {IgnoreVirtualSmartCard, {"Microsoft Virtual Smart Card", ""}},
};

bool isAllowedReaderName(const std::bitset<3>& ignored, const std::string& readerName) {
    if (readerName.empty()) return false;
    const std::string name = core::toLower(readerName);
    for (int kind = 0; kind < 3; ++kind) {
        if (!ignored.test(kind)) continue;
        const auto it = IgnoreReaderMap.find(static_cast<IgnoreReaderType>(kind));
        if (it == IgnoreReaderMap.end() || it->second.first.empty()) continue;
        if (core::contains(core::toLower(it->second.first), name)) return false;
    }
    return true;
}

std::vector<std::string> splitMultiString(const char* data, std::size_t length) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || data[i] == '\0') {
            if (i > start) out.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    return out;
}

int32_t PCSCDeviceManager::getReadersList(std::vector<std::string>& readers, bool cardPresentOnly,
                                          bool applyIgnoreList) {
    return getReadersListR(readers, cardPresentOnly, applyIgnoreList);
}

int32_t PCSCDeviceManager::getReadersList(std::vector<std::wstring>& readers, bool cardPresentOnly,
                                          bool applyIgnoreList) {
    readers.clear();
    std::vector<std::string> names;
    const int32_t rv = getReadersListR(names, cardPresentOnly, applyIgnoreList);
    for (const std::string& n : names) readers.push_back(core::utf8_to_wstring(n));
    return rv;
}

namespace {

// The reader names of the context's listing; a PC/SC status.
uint32_t listedNames(SCARDCONTEXT context, std::vector<std::string>& names) {
    names.clear();
    DWORD length = 0;
    uint32_t rv = status32(pcsc().listReaders(context, nullptr, nullptr, &length));
    std::string multi;
    if (rv == 0 && length > 0) {
        multi.assign(length, '\0');
        rv = status32(pcsc().listReaders(context, nullptr, multi.data(), &length));
        if (rv == 0) multi.resize(std::min<std::size_t>(length, multi.size()));
    }
    if (rv == 0) names = splitMultiString(multi.data(), multi.size());
    return rv;
}

}  // namespace

int32_t PCSCDeviceManager::getReadersList(int32_t context, std::vector<std::string>& readers, bool applyIgnoreList) {
    readers.clear();
    std::vector<std::string> names;
    const uint32_t rv = listedNames(toContext(context), names);
    for (const std::string& name : names)
        if (!applyIgnoreList || isAllowedReader(0, name)) readers.push_back(name);
    return static_cast<int32_t>(rv);
}

int32_t PCSCDeviceManager::getReadersListR(std::vector<std::string>& readers, bool cardPresentOnly,
                                           bool applyIgnoreList) {
    readers.clear();
    SCARDCONTEXT context = 0;
    uint32_t rv = status32(pcsc().establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
    if (rv != 0) return static_cast<int32_t>(rv);

    std::vector<std::string> names;
    rv = listedNames(context, names);
    if (rv == 0) {
        for (const std::string& name : names) {
            if (applyIgnoreList && !isAllowedReader(0, name)) continue;
            if (cardPresentOnly) {
                SCARD_READERSTATE state = {};
                state.szReader = name.c_str();
                state.dwCurrentState = SCARD_STATE_UNAWARE;
                const uint32_t wait = status32(pcsc().getStatusChange(context, 500, &state, 1));
                if ((wait != 0 && wait != kScardETimeout) || (state.dwEventState & kStatePresent) == 0)
                    continue;
            }
            readers.push_back(name);
        }
    }
    pcsc().releaseContext(context);
    return static_cast<int32_t>(rv);
}

}  // namespace chipcore::iso7816

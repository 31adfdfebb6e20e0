// Selection of applications and the master file, and the walk to a card location.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/iso7816/records/Fci.h"
#include "chipcore/iso7816/SmSuspension.h"

namespace chipcore::card {

using CardStatus = Iso7816CardInterface::Status;
using Card = Iso7816CardInterface;

namespace {

constexpr uint32_t kDispositionReset = 1;

bool isMasterFile(const std::vector<uint8_t>& c) {
    return c.size() == 2 && c[0] == 0x3F && c[1] == 0x00;
}

uint16_t fidOf(const std::vector<uint8_t>& c) {
    return static_cast<uint16_t>((c[0] << 8) | c[1]);
}

// The size in the card's FCP; unknown when the FCP does not parse.
std::size_t fileSizeOf(core::ByteBuffer&& fcp) {
    try {
        const auto parsed = iso7816::Fcp::fromEncoded(std::move(fcp));
        return parsed ? parsed->getFileSize() : SIZE_MAX;
    } catch (const std::exception&) {
        return SIZE_MAX;
    }
}

}  // namespace

CardStatus CardService::selectAid(const iso7816::Aid& aid) {
    return card()->selectApplication(aid);
}

bool CardService::knownAtApplet(bool withApplications) {
    if (!stack()) return false;
    const std::vector<uint8_t> current = stack()->currentApplication();
    if (current.empty()) return false;
    if (current == m_appletAid.data()) return true;
    if (!withApplications) return false;
    if (!m_applicationAid.empty() && current == m_applicationAid.data()) return true;
    if (m_content)
        for (const auto& application : m_content->getApplications())
            if (application && application->getAid() == current) return true;
    return false;
}

CardService::Status CardService::selectApplet(const Bytes& aid, bool withoutSm) {
    if (aid.empty() || !card()) return kGeneralError;
    const iso7816::Aid target(aid);
    const bool sm = stack() && stack()->isSmOn();
    CardStatus s;
    if (withoutSm && sm) {
        {
            const iso7816::SmSuspension plain(stack());
            s = selectAid(target);
        }
        if (s == Card::kSecureMessagingFailure) s = selectAid(target);
    } else {
        s = selectAid(target);
    }
    return convertStatus(s);
}

CardService::Status CardService::selectApplet(bool withoutSm) {
    if (m_appletAid.empty() || !card()) return kGeneralError;
    const bool sm = stack() && stack()->isSmOn();
    if (!withoutSm || !sm) {
        const CardStatus s = selectAid(m_appletAid);
        if (!(s == Card::kWrongParameters && sm)) return convertStatus(s);
    }
    const iso7816::SmSuspension plain(stack());
    return convertStatus(selectAid(m_appletAid));
}

CardService::Status CardService::selectApplication(bool withoutSm) {
    if (m_applicationAid.empty() || !card()) return kGeneralError;
    const bool sm = stack() && stack()->isSmOn();
    CardStatus s;
    if (withoutSm && sm) {
        const iso7816::SmSuspension plain(stack());
        s = selectAid(m_applicationAid);
        if (s == Card::kNotFound) {
            selectApplet(false);
            s = selectAid(m_applicationAid);
        }
    } else {
        s = selectAid(m_applicationAid);
        if (s == Card::kSelectionFailed || s == Card::kNotFound) {
            selectApplet(true);
            s = selectAid(m_applicationAid);
        }
    }
    return convertStatus(s);
}

CardService::Status CardService::selectMF() {
    if (!card()) return kGeneralError;
    CardStatus s = card()->selectMF();
    if (s == Card::kNotFound && !m_applicationAid.empty()) {
        selectApplication(false);
        s = card()->selectMF();
    }
    return convertStatus(s);
}

CardStatus CardService::selectComponent(const Bytes& component, bool retries) {
    if (isMasterFile(component)) return card()->selectMF();
    if (component.size() == 2) return card()->selectDF(fidOf(component));
    const iso7816::Aid aid(component);
    CardStatus s = selectAid(aid);
    if (!retries) return s;
    const bool sm = stack() && stack()->isSmOn();
    if (s == Card::kSelectionFailed && sm) stack()->reset(kDispositionReset);
    if (s == Card::kSelectionFailed || s == Card::kNotFound) {
        selectApplet(true);
        s = selectAid(aid);
    }
    return s;
}

CardService::Status CardService::walk(const datamodel::CardPath& path, bool aidRetries, bool skipCurrent) {
    Status status = kGeneralError;
    bool first = true;
    for (const auto& component : path.adfList) {
        if (component.empty()) continue;
        // The reader saw the card selected at that application in this transaction, with nothing
        // since that may have moved it: the SELECT would change nothing.
        if (skipCurrent && first && component.size() > 2 && stack() && stack()->currentApplication() == component) {
            status = kOk;
            first = false;
            continue;
        }
        status = convertStatus(selectComponent(component, aidRetries));
        if (status == kSecureMessagingObjects) return status;
        if (first && status != kOk) {
            selectApplet(false);
            status = convertStatus(selectComponent(component, false));
        }
        first = false;
        if (status != kOk) return status;
    }
    return status;
}

namespace {

// Whether the path goes as one SELECT by path from the MF; the first component then names the
// MF. fileCounts: whether the file identifier is part of the path.
bool absoluteForm(const datamodel::CardPath& path, bool fileCounts) {
    const std::size_t components = path.adfList.size();
    if (components + (path.id != 0 ? 1 : 0) < 2) return false;
    const auto& first = path.adfList.front();
    if (first.size() < 2 || first[0] != 0x3F || first[1] != 0x00) return false;
    return components + (path.id != 0 && fileCounts ? 1 : 0) >= 2;
}

iso7816::Path absolutePath(const datamodel::CardPath& path, bool withFile) {
    std::vector<uint8_t> bytes;
    for (auto it = std::next(path.adfList.begin()); it != path.adfList.end(); ++it)
        bytes.insert(bytes.end(), it->begin(), it->end());
    if (withFile && path.id != 0) {
        bytes.push_back(static_cast<uint8_t>(path.id >> 8));
        bytes.push_back(static_cast<uint8_t>(path.id));
    }
    return iso7816::Path(bytes);
}

// A first component that cannot be tested for the MF prefix on a card that takes absolute paths.
bool untestableFirst(const datamodel::CardPath& path) {
    return !path.adfList.empty() && path.adfList.front().size() < 2;
}

}  // namespace

CardService::Status CardService::goToLocation(const datamodel::CardPath& path, bool directoryOnly) {
    if (!card()) return kGeneralError;
    if (card()->isAbsolutePathSupported()) {
        if (untestableFirst(path)) return kWrongParameters;
        if (absoluteForm(path, !directoryOnly)) {
            const iso7816::Path p = absolutePath(path, !directoryOnly);
            if (convertStatus(card()->selectPath(p)) == kOk) return kOk;
            selectApplet(false);
            return convertStatus(card()->selectPath(p));
        }
    }
    const Status walked = walk(path, true);
    bool anyComponent = false;
    for (const auto& c : path.adfList) anyComponent = anyComponent || !c.empty();
    if (anyComponent && walked != kOk) return walked;
    if (directoryOnly) return kOk;
    if (path.id == 0) return walked;
    return convertStatus(card()->selectEF(path.id));
}

CardService::Status CardService::goToLocation(const datamodel::CardPath& path, std::size_t& fileSize) {
    fileSize = SIZE_MAX;
    if (!card()) return kGeneralError;
    if (card()->isAbsolutePathSupported()) {
        if (untestableFirst(path)) return kWrongParameters;
        if (absoluteForm(path, true)) {
            const iso7816::Path p = absolutePath(path, true);
            core::ByteBuffer fcp;
            const Status first = convertStatus(card()->selectPath(p, fcp));
            if (first == kOk) {
                if (!fcp.empty()) fileSize = fileSizeOf(std::move(fcp));
                return kOk;
            }
            selectApplet(false);
            return convertStatus(card()->selectPath(p, fcp));
        }
    }
    bool anyComponent = false;
    for (const auto& c : path.adfList) anyComponent = anyComponent || !c.empty();
    if (anyComponent) {
        // A file read needs the application selected, not a SELECT of it when the card is there.
        const Status walked = walk(path, false, true);
        if (walked != kOk) return walked;
    }
    core::ByteBuffer fcp;
    const CardStatus s = card()->selectEF(path.id, fcp);
    if (s == 0 && !fcp.empty()) fileSize = fileSizeOf(std::move(fcp));
    return convertStatus(s);
}

}  // namespace chipcore::card

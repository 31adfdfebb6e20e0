/*
 * Decodes an encoded token information, reads or changes one field, and encodes the whole again
 * when something changed. Each method works on the content it is given and keeps nothing between
 * calls. The last update is the involved case: it is either a time in the content or a reference
 * to a file, so getLastUpdate and updateLastUpdate hand back a time, a path or neither.
 * updateLastUpdate takes its new time from nextUpdateTime, which keeps the times increasing.
 */
#include "chipcore/asn1/CiaInfoHelpher.h"

#include <cstdio>
#include <ctime>

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Time.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;

namespace {

// Gives 15 characters, 14 digits and a Z, from the largest unit to the smallest, so comparing two
// such texts also compares the times.
const char* const kTimePattern = "%Y%m%d%H%M%SZ";

// The referenced file of a last update held by path, when the path converts.
bool referencedPath(const p15::LastUpdate& update, datamodel::CardPath& path) {
    if (update.choiceId != p15::LastUpdate::referencedTimeCid || update.referencedTime == nullptr) return false;
    const p15::ReferencedValue& ref = *update.referencedTime;
    if (ref.choiceId != p15::ReferencedValue::pathCid || ref.path == nullptr) return false;
    // Converted into a local first, so the caller's path stays untouched when the conversion
    // fails.
    datamodel::CardPath converted;
    bool ok = false;
    P15Helper::P15PathToCardPath(ref.path, converted, ok);
    if (ok) path = converted;
    return ok;
}

}  // namespace

std::string CiaInfoHelpher::nextUpdateTime(const std::vector<uint8_t>& previous) {
    const std::string now = core::Time::format(core::Time::toUTC(core::Time::now()), kTimePattern);
    // An empty previous time differs in size from now, and that test comes first, so back() is not
    // reached on an empty string.
    const std::string before(previous.begin(), previous.end());
    // Only a time of the same form compares as text; another form is left behind by the clock.
    if (before.size() != now.size() || before.back() != 'Z' || now > before) return now;
    // Reached when the previous time equals the clock or lies ahead of it. The result is then that
    // time plus one second: one ending in 101559Z gives one ending in 101600Z.
    std::tm t{};
    if (std::sscanf(before.c_str(), "%4d%2d%2d%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return now;
    // std::tm counts years from 1900 and months from 0, so 2030 becomes 130 and month 01 becomes
    // 0.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC and carries over full minutes, hours and days. Its error
    // value -1 becomes 0 here, which the next test rejects.
    const std::time_t next = ::timegm(&t) + 1;
    std::tm utc{};
    if (next <= 0 || ::gmtime_r(&next, &utc) == nullptr) return now;
    return core::Time::format(utc, kTimePattern);
}

std::vector<uint8_t> CiaInfoHelpher::updateLabel(const std::vector<uint8_t>& content, const std::string& label) {
    p15::CIAInfo info;
    detail::decode(info, content);
    if (info.label == nullptr) info.label = new SNACC::UTF8String();
    info.label->assign(core::utf8_to_wstring(label));
    return Asn1ClassHelper<p15::CIAInfo>::toVector(info);
}

bool CiaInfoHelpher::isLoginRequired(const std::vector<uint8_t>& content) {
    p15::CIAInfo info;
    try {
        detail::decode(info, content);
    } catch (const SNACC::SnaccException&) {
        return false;
    }
    return detail::bit(info.cardflags, 1);
}

std::vector<uint8_t> CiaInfoHelpher::getSerialNumber(const std::vector<uint8_t>& content) {
    p15::CIAInfo info;
    try {
        detail::decode(info, content);
    } catch (...) {
        return {};
    }
    if (info.serialNumber == nullptr || info.serialNumber->Len() == 0) return {};
    return detail::octets(*info.serialNumber);
}

bool CiaInfoHelpher::getLastUpdate(const std::vector<uint8_t>& content, std::vector<uint8_t>& time,
                                   datamodel::CardPath& path) {
    // Both results are reset before decoding, so no old value remains on failure. On success just
    // one of them is filled.
    time.clear();
    path = datamodel::CardPath{};
    p15::CIAInfo info;
    try {
        detail::decode(info, content);
    } catch (const SNACC::SnaccException&) {
        return false;
    }
    if (info.lastUpdate == nullptr) return false;
    const p15::LastUpdate& update = *info.lastUpdate;
    if (update.choiceId == p15::LastUpdate::generalizedTimeCid) {
        time = P15Helper::toVector(update.generalizedTime);
        return !time.empty();
    }
    return referencedPath(update, path);
}

std::vector<uint8_t> CiaInfoHelpher::updateLastUpdate(const std::vector<uint8_t>& content,
                                                      std::vector<uint8_t>& newTime, datamodel::CardPath& path,
                                                      const std::vector<uint8_t>& previous) {
    // A path that is still empty on return tells the caller that there is no file to write the
    // time to.
    path = datamodel::CardPath{};
    try {
        p15::CIAInfo info;
        detail::decode(info, content);
        // A time in the content takes precedence over the caller's previous, which counts only
        // when the content holds none.
        std::vector<uint8_t> before = previous;
        if (info.lastUpdate != nullptr && info.lastUpdate->choiceId == p15::LastUpdate::generalizedTimeCid)
            before = P15Helper::toVector(info.lastUpdate->generalizedTime);
        const std::string now = nextUpdateTime(before);
        // Set before the test for a missing last update, so the caller gets the time even if the
        // content has no such field. If decoding fails, newTime keeps what it held.
        newTime.assign(now.begin(), now.end());
        if (info.lastUpdate == nullptr) return content;
        p15::LastUpdate& update = *info.lastUpdate;
        if (update.choiceId == p15::LastUpdate::generalizedTimeCid) {
            // The old time is released before its pointer is replaced, and the choice and the new
            // value are then set together.
            update.Clear();
            update.choiceId = p15::LastUpdate::generalizedTimeCid;
            update.generalizedTime = new SNACC::GeneralizedTime(now);
            return Asn1ClassHelper<p15::CIAInfo>::toVector(info);
        }
        referencedPath(update, path);
        return content;
    } catch (const SNACC::SnaccException&) {
        return content;
    }
}

std::string CiaInfoHelpher::getPreferredLanguage(const std::vector<uint8_t>& content) {
    p15::CIAInfo info;
    detail::decode(info, content);
    return info.preferredLanguage ? std::string(*info.preferredLanguage) : std::string();
}

}  // namespace chipcore::asn1

// Selection and transparent-file commands: SELECT, READ BINARY, UPDATE BINARY, CREATE FILE and
// DELETE FILE.
#include <algorithm>
#include <vector>

#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/iso7816/commands/CreateFileCApduBuilder.h"
#include "chipcore/iso7816/commands/DeleteFileCApdu.h"
#include "chipcore/iso7816/commands/ReadBinaryCApduBuilder.h"
#include "chipcore/iso7816/commands/SelectCApduBuilder.h"
#include "chipcore/iso7816/commands/UpdateBinaryCApduBuilder.h"
#include "chipcore/iso7816/records/Fci.h"

namespace chipcore::card {

using iso7816::FileManagementCApdu;
using iso7816::SelectCApdu;
using iso7816::SelectCApduBuilder;

namespace {

constexpr uint32_t kSecurityViolation = 0x8010006A;
constexpr uint32_t kNotTransacted = 0x80100016;

SelectCApdu::ResponseFormat format(int f) {
    return static_cast<SelectCApdu::ResponseFormat>(f);
}

// File contents carry the holder's data (names in certificates, personal-data files): the
// traces show only their lengths.
std::unique_ptr<iso7816::ReadBinaryCApdu> readCommand(std::size_t offset, std::size_t ne) {
    auto command = iso7816::ReadBinaryCApduBuilder().offset(static_cast<uint16_t>(offset)).ne(ne).build();
    if (command) command->hideResponseData = true;
    return command;
}

void append(Iso7816Card::Buffer& content, const iso7816::ResponseApdu& r) {
    const auto data = r.getRData();
    if (data.empty()) return;
    const std::size_t at = content.size();
    content.resize(at + data.size());
    std::copy(data.begin(), data.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
}

// True when end finds the whole content in what was read of a file of that length: the rest of
// the file is taken as the padding byte that follows the content.
bool contentComplete(Iso7816Card::Buffer& content, std::size_t length, const Iso7816CardInterface::ContentEnd& end) {
    if (!end || length == Iso7816CardInterface::kToEnd || content.size() >= length) return false;
    const std::optional<std::size_t> n = end(content.ptr(), content.size());
    if (!n || *n >= content.size()) return false;
    const uint8_t padding = content.ptr()[*n];
    const std::size_t read = content.size();
    content.resize(length);
    std::fill(content.ptr() + read, content.ptr() + length, padding);
    return true;
}

}  // namespace

Iso7816Card::Status Iso7816Card::selectWithoutAnswer(const SelectBuilder& build) {
    const auto command = build(SelectCApdu::NoData);
    if (!command) return kWrongParameters;
    const Exchange e = transmit(*command);
    if (e.code == kSecurityViolation) return kSecureMessagingFailure;
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

Iso7816Card::Status Iso7816Card::selectWithFcp(const SelectBuilder& build, Buffer& fcp) {
    fcp.clear();
    const int rf = responseFormat();
    const auto command = build(rf);
    if (!command) return kWrongParameters;
    Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x6A86 && rf != SelectCApdu::NoData) {
        const auto plain = build(SelectCApdu::NoData);
        e = transmit(*plain);
        if (!e.answered()) return kGeneralError;
        return convertSW(e.sw());
    }
    if (e.sw() == 0x9000 && e.response->hasRData()) fcp = e.response->getRData();
    return convertSW(e.sw());
}

Iso7816Card::Status Iso7816Card::selectApplication(const iso7816::Aid& aid) {
    return selectWithoutAnswer([&](int f) { return SelectCApduBuilder().dfName(aid).responseFormat(format(f)).build(); });
}

Iso7816Card::Status Iso7816Card::selectMF() {
    const auto command = SelectCApduBuilder().fid(0x3F00).build();
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

Iso7816Card::Status Iso7816Card::selectPath(const iso7816::Path& path) {
    return selectWithoutAnswer([&](int f) { return SelectCApduBuilder().path(path).responseFormat(format(f)).build(); });
}

Iso7816Card::Status Iso7816Card::selectPath(const iso7816::Path& path, Buffer& fcp) {
    return selectWithFcp([&](int f) { return SelectCApduBuilder().path(path).responseFormat(format(f)).build(); },
                         fcp);
}

Iso7816Card::Status Iso7816Card::selectDF(uint16_t fid) {
    return selectWithoutAnswer([&](int f) {
        return SelectCApduBuilder()
            .referenceControl(FileManagementCApdu::SelectChildDf)
            .fid(fid)
            .responseFormat(format(f))
            .build();
    });
}

Iso7816Card::Status Iso7816Card::selectEF(uint16_t fid) {
    return selectWithoutAnswer([&](int f) {
        return SelectCApduBuilder()
            .referenceControl(FileManagementCApdu::SelectEf)
            .fid(fid)
            .responseFormat(format(f))
            .build();
    });
}

Iso7816Card::Status Iso7816Card::selectEF(uint16_t fid, Buffer& fcp) {
    return selectWithFcp(
        [&](int f) {
            return SelectCApduBuilder()
                .referenceControl(FileManagementCApdu::SelectEf)
                .fid(fid)
                .responseFormat(format(f))
                .build();
        },
        fcp);
}

Iso7816Card::Status Iso7816Card::readFile(uint16_t fid, Buffer& out, std::size_t length) {
    out.clear();
    Status s;
    if (length == kToEnd && responseFormat() == SelectCApdu::Fcp) {
        Buffer fcp;
        s = selectEF(fid, fcp);
        if (s == kOk && !fcp.empty()) {
            // No size (tag 80 absent or zero) or an FCP that does not parse: read to the end.
            try {
                const auto parsed = iso7816::Fcp::fromEncoded(std::move(fcp));
                if (parsed && parsed->getFileSize() != 0) length = parsed->getFileSize();
            } catch (const std::exception&) {
            }
        }
    } else {
        s = selectEF(fid);
    }
    if (s == kConditionsNotSatisfied || s == kSecurityIssue) return kSecurityStatusNotSatisfied;
    if (s != kOk) return s;
    return readBinary(out, length);
}

Iso7816Card::Status Iso7816Card::readBinary(Buffer& out, std::size_t length) {
    return readBinaryContent(out, length, nullptr);
}

Iso7816Card::Status Iso7816Card::readBinaryContent(Buffer& out, std::size_t length, const ContentEnd& end) {
    out.clear();
    if (length != kToEnd && length > kMaxFileSize) return kWrongParameters;
    if (!getApduStack()) return kGeneralError;
    const std::size_t shortChunk = maxShortNe();
    const std::size_t extendedChunk = maxExtendedNe();
    std::size_t chunk = shortChunk;
    if (isExtendedLengthSupported() && getApduStack()->getProtocol() == 2 && (length > shortChunk || length >= 257))
        chunk = extendedChunk;

    Buffer content;
    const Exchange e = transmit(*readCommand(0, chunk));
    uint16_t sw = 0;
    if (e.code == kSecurityViolation) return kSecureMessagingFailure;
    if (e.code == kNotTransacted && chunk > shortChunk) {
        sw = 0x6700;
    } else if (!e.answered()) {
        return kGeneralError;
    } else {
        sw = e.sw();
    }

    bool more = false;
    if (sw == 0x6282) {
        append(content, *e.response);
    } else if (sw == 0x6700 && chunk > shortChunk) {
        chunk = shortChunk;
        more = true;
    } else if (sw == 0x9000) {
        append(content, *e.response);
        const std::size_t got = content.size();
        if (length != kToEnd)
            more = got < length;
        else
            more = got == 0 || got >= shortChunk;
    } else if (sw == 0x6A82) {
        return kNotFound;
    } else if (sw == 0x6982 || sw == 0x6985) {
        return kSecurityStatusNotSatisfied;
    } else {
        return kGeneralError;
    }

    Status s = kOk;
    if (content.size() > kMaxFileSize) s = kWrongParameters;
    if (s == kOk && more && contentComplete(content, length, end)) more = false;
    if (s == kOk && more) s = readBinaryFinal(content, length, chunk, shortChunk, end);
    if (s != kOk) return s;  // content erases itself
    out = std::move(content);
    return kOk;
}

Iso7816Card::Status Iso7816Card::readBinaryFinal(Buffer& content, std::size_t length, std::size_t chunk,
                                                 std::size_t shortChunk, const ContentEnd& end) {
    std::size_t longest = content.size();
    while (length == kToEnd || content.size() < length) {
        const std::size_t offset = content.size();
        // A card that keeps answering past the largest file these commands can address.
        if (offset > kMaxFileSize) return kWrongParameters;
        Exchange e = transmit(*readCommand(offset, chunk));
        if (!e.answered()) return kGeneralError;
        if (e.response->getSw1() == 0x6C) {
            const std::size_t ne = e.response->getSw2() == 0 ? 256 : e.response->getSw2();
            e = transmit(*readCommand(offset, ne));
            if (!e.answered()) return kGeneralError;
        }
        const uint16_t sw = e.sw();
        if (sw == 0x9000) {
            const std::size_t got = e.response->getNa();
            if (got == 0) break;
            append(content, *e.response);
            if (content.size() > kMaxFileSize) return kWrongParameters;
            if (contentComplete(content, length, end)) break;
            if (length == kToEnd && content.size() < shortChunk) break;
            if (got < longest) break;
            longest = std::max(longest, got);
            continue;
        }
        if (sw == 0x6282) {
            append(content, *e.response);
            if (content.size() > kMaxFileSize) return kWrongParameters;
            break;
        }
        if (sw == 0x6B00) break;
        return kGeneralError;
    }
    return kOk;
}

Iso7816Card::Status Iso7816Card::updateBinary(const Buffer& data) {
    if (data.empty()) return kOk;
    if (data.size() > kMaxFileSize) return kWrongParameters;
    std::size_t chunk = maxNc();
    if (!isExtendedLengthSupported() && chunk == 255)
        chunk = getApduStack() && getApduStack()->isSmOn() ? 220 : 255;
    if (chunk == 0) return kWrongParameters;

    std::vector<std::unique_ptr<iso7816::UpdateBinaryCApdu>> commands;
    for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        const std::size_t n = std::min(chunk, data.size() - offset);
        commands.push_back(iso7816::UpdateBinaryCApduBuilder()
                               .offset(static_cast<uint16_t>(offset))
                               .data(data.ptr() + offset, n)
                               .build());
    }
    for (const auto& command : commands) {
        const Exchange e = transmit(*command);
        if (!e.answered()) return kGeneralError;
        if (e.sw() != 0x9000) return convertSW(e.sw());
    }
    return kOk;
}

Iso7816Card::Status Iso7816Card::createFile(const datamodel::CardPath&, uint16_t size, const Bytes& fcp) {
    if (size > kMaxFileSize) return kWrongParameters;
    const auto command = iso7816::CreateFileCApduBuilder(Buffer(fcp)).build();
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    if (e.sw() == 0x9000) return kOk;
    if (e.sw() == 0x6982 || e.sw() == 0x6985) return kSecurityStatusNotSatisfied;
    return kGeneralError;
}

Iso7816Card::Status Iso7816Card::createDirectory(const datamodel::CardPath&, const Bytes& fcp) {
    const auto command = iso7816::CreateFileCApduBuilder(Buffer(fcp)).build();
    const Exchange e = transmit(*command);
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

Iso7816Card::Status Iso7816Card::deleteFile(uint16_t) {
    const Exchange e = transmit(iso7816::DeleteFileCApdu());
    if (!e.answered()) return kGeneralError;
    return convertSW(e.sw());
}

Iso7816Card::Status Iso7816Card::deleteDirectory(const datamodel::CardPath&) {
    return deleteFile(0);
}

Iso7816Card::Status Iso7816Card::resizeFile(uint16_t, uint16_t) {
    return kFunctionNotSupported;
}

}  // namespace chipcore::card

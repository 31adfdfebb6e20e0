// File control information of an application (template 61) and file control parameters of a
// file (template 62), as answered to SELECT.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

// Its own bytes stay empty. Each value is null when the card sent no such element.
class Fci : public OctetString {
public:
    Fci(std::unique_ptr<OctetString>&& aid, std::unique_ptr<OctetString>&& label,
        std::unique_ptr<core::IntBuffer<uint8_t>>&& algorithms);

    // 61 { 4F, then optionally 79, 50, 5F50, 61, AC, 7F66 }; null when it does not parse. An
    // algorithm template inside a nested 61 { 79, AC } counts when there is none at the top.
    static std::unique_ptr<Fci> fromEncoded(core::IntBuffer<uint8_t>&& bytes);

    std::unique_ptr<OctetString> getAid() const;
    std::unique_ptr<OctetString> getLabel() const;
    // The first secure-messaging cipher suite (27, 2D or 2E) among the 80 objects of the
    // algorithm template; 0 when it offers none. Its other identifiers are card algorithms.
    unsigned char getCipherSuite();
    // The first byte of each 80 of the algorithm template, in order; empty when there is none.
    std::vector<uint8_t> getAlgorithms() const;
    static bool isCipherSuite(uint8_t identifier) {
        return identifier == 0x27 || identifier == 0x2D || identifier == 0x2E;
    }

private:
    std::unique_ptr<OctetString> aid;
    std::unique_ptr<OctetString> label;
    std::unique_ptr<core::IntBuffer<uint8_t>> algorithms;
};

class Fcp : public OctetString {
public:
    Fcp(unsigned short size, unsigned short sizeWithStructure, unsigned char descriptor,
        unsigned short fileId);

    // 62 with the optional children 80, 81, 82, 83, 84, 88, 8A, A1, A5, 85, 86; any other child,
    // a repeated one or a wrongly sized 80 to 83 makes it null.
    static std::unique_ptr<Fcp> fromEncoded(core::IntBuffer<uint8_t>&& bytes);

    unsigned short getFileSize() const { return size; }
    unsigned char getFileDescriptor() const { return descriptor; }
    unsigned short getFileID() const { return fileId; }

private:
    unsigned short size;
    unsigned short sizeWithStructure;
    unsigned char descriptor;
    unsigned short fileId;
};

}  // namespace chipcore::iso7816

#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

#include <openssl/crypto.h>

#include <cstring>

#include "chipcore/core/Pkcs11Helper.h"

namespace corvex::pkcs11 {

std::string charBufferToString(const unsigned char* buffer, CK_ULONG length) {
    return chipcore::pkcs11::charBufferToString(buffer, length);
}

bool isAlreadyExist(std::vector<CK_ATTRIBUTE> list, CK_ATTRIBUTE attr) {
    for (const auto& a : list)
        if (a.type == attr.type) return true;
    return false;
}

CK_ATTRIBUTE copyAttribute(const CK_ATTRIBUTE& attr) {
    CK_ATTRIBUTE copy{attr.type, nullptr, attr.ulValueLen};
    if (hasCopyableValue(attr)) {
        auto* value = new unsigned char[attr.ulValueLen];
        std::memcpy(value, attr.pValue, attr.ulValueLen);
        copy.pValue = value;
    }
    return copy;
}

std::vector<CK_ATTRIBUTE> fromTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    std::vector<CK_ATTRIBUTE> list;
    if (!pTemplate || count == 0) return list;
    list.reserve(count);
    try {
        for (CK_ULONG i = 0; i < count; ++i) list.push_back(copyAttribute(pTemplate[i]));
    } catch (...) {
        cleanTemplate(list);
        throw;
    }
    return list;
}

CK_ATTRIBUTE* toTemplate(const std::vector<CK_ATTRIBUTE>& list) {
    if (list.empty()) return nullptr;
    auto* array = new CK_ATTRIBUTE[list.size()];
    size_t done = 0;
    try {
        for (; done < list.size(); ++done) array[done] = copyAttribute(list[done]);
    } catch (...) {
        cleanTemplate(array, done);
        throw;
    }
    return array;
}

std::vector<CK_ATTRIBUTE> merge(const std::vector<CK_ATTRIBUTE>& first, const std::vector<CK_ATTRIBUTE>& second) {
    std::vector<CK_ATTRIBUTE> result;
    try {
        for (const auto& a : first) result.push_back(copyAttribute(a));
        for (const auto& a : second)
            if (!isAlreadyExist(result, a)) result.push_back(copyAttribute(a));
    } catch (...) {
        cleanTemplate(result);
        throw;
    }
    return result;
}

CK_ATTRIBUTE* merge(const CK_ATTRIBUTE* first, CK_ULONG firstCount, const CK_ATTRIBUTE* second, CK_ULONG secondCount,
                    CK_ULONG& count) {
    auto a = fromTemplate(first, firstCount);
    auto b = fromTemplate(second, secondCount);
    std::vector<CK_ATTRIBUTE> merged;
    CK_ATTRIBUTE* out = nullptr;
    try {
        merged = merge(a, b);
        out = toTemplate(merged);
    } catch (...) {
        cleanTemplate(a);
        cleanTemplate(b);
        cleanTemplate(merged);
        throw;
    }
    count = out ? merged.size() : 0;
    cleanTemplate(a);
    cleanTemplate(b);
    cleanTemplate(merged);
    return out;
}

std::map<CK_ULONG, CK_ATTRIBUTE> mapFromTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    std::map<CK_ULONG, CK_ATTRIBUTE> map;
    if (!pTemplate || count == 0) return map;
    try {
        for (CK_ULONG i = 0; i < count; ++i) {
            if (map.count(pTemplate[i].type)) continue;
            map.emplace(pTemplate[i].type, copyAttribute(pTemplate[i]));
        }
    } catch (...) {
        cleanTemplate(map);
        throw;
    }
    return map;
}

void cleanAttribute(CK_ATTRIBUTE& attr) {
    if (attr.pValue && attr.ulValueLen != 0) {
        OPENSSL_cleanse(attr.pValue, attr.ulValueLen);
        delete[] static_cast<unsigned char*>(attr.pValue);
        attr.pValue = nullptr;
        attr.ulValueLen = 0;
    }
}

void cleanAttribute(CK_ATTRIBUTE* attr) {
    if (attr) cleanAttribute(*attr);
}

void cleanTemplate(std::vector<CK_ATTRIBUTE>& list) {
    for (auto& a : list) cleanAttribute(a);
}

void cleanTemplate(std::map<CK_ULONG, CK_ATTRIBUTE>& map) {
    for (auto& entry : map) cleanAttribute(entry.second);
}

void cleanTemplate(CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    if (!pTemplate) return;
    for (CK_ULONG i = 0; i < count; ++i) cleanAttribute(pTemplate[i]);
    delete[] pTemplate;
}

const CK_ATTRIBUTE* TemplateIndex::get(CK_ATTRIBUTE_TYPE type) const {
    auto it = map.find(type);
    return it == map.end() ? nullptr : &it->second;
}

bool TemplateIndex::isEmpty(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* a = get(type);
    return a && (a->pValue == nullptr || a->ulValueLen == 0);
}

bool TemplateIndex::isTrue(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* a = get(type);
    return a && a->pValue && a->ulValueLen != 0 && static_cast<const unsigned char*>(a->pValue)[0] == CK_TRUE;
}

std::vector<unsigned char> TemplateIndex::bytes(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* a = get(type);
    if (!a || !a->pValue || a->ulValueLen == 0) return {};
    const auto* p = static_cast<const unsigned char*>(a->pValue);
    return std::vector<unsigned char>(p, p + a->ulValueLen);
}

chipcore::core::IntBuffer<unsigned char> TemplateIndex::buffer(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* a = get(type);
    if (!a || !a->pValue || a->ulValueLen == 0) return {};
    return chipcore::core::IntBuffer<unsigned char>(static_cast<const unsigned char*>(a->pValue), a->ulValueLen);
}

}  // namespace corvex::pkcs11

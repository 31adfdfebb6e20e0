// Life cycle, information, and the three ways to find the functions: the 2.40 list, the 3.0
// list and the interfaces (the vendor list among them).
#include <cstring>

#include "chipcore/core/Pkcs11Helper.h"
#include "pkcs11/p11function/P11Frame.h"

using namespace corvex::pkcs11;
using namespace corvex::pkcs11::p11;
using chipcore::core::Logger;

namespace {

// The 2.40 list holds C_GetInfo_v240 in its C_GetInfo member; every other member is the
// function of its name.
template <class F>
constexpr F for240(F f) {
    return f;
}
// A non-template overload beats the template on an equal match, so an entry of type CK_C_GetInfo
// becomes C_GetInfo_v240 whatever address is passed in. The choice goes by type, not by name: a
// further list function with the same signature would be replaced too.
constexpr CK_C_GetInfo for240(CK_C_GetInfo) { return &C_GetInfo_v240; }

CK_FUNCTION_LIST functionList = {
    {2, 40},
#define CK_LIST_ENTRY_240_(name, params) for240(&name),
    CK_FUNCTIONS_2_40(CK_LIST_ENTRY_240_)
#undef CK_LIST_ENTRY_240_
};

#define CK_LIST_ENTRY_(name, params) &name,

// The entries expand in macro order into an aggregate, so the macros must follow the member order
// of the struct. CK_LIST_ENTRY_ takes each address directly, so the C_GetInfo member here is
// C_GetInfo itself, unlike in functionList.
CK_FUNCTION_LIST_3_0 functionListV30 = {
    {3, 1},
    CK_FUNCTIONS_2_40(CK_LIST_ENTRY_)
    CK_FUNCTIONS_3_0(CK_LIST_ENTRY_)
};

CK_VENDOR_FUNCTION_LIST functionListVarnel = {
    {1, 0},
    {0, 0, 0, 0, 0, 0},
    CK_VENDOR_FUNCTIONS(CK_LIST_ENTRY_)
#undef CK_LIST_ENTRY_
};

CK_CHAR standardName[] = "PKCS 11";
CK_CHAR vendorName[] = "Vendor Varnel";

// No entry claims fork safety: a child process starts uninitialised and calls C_Initialize.
CK_INTERFACE pkcs11Interfaces[] = {
    {standardName, &functionListV30, 0},
    {standardName, &functionList, 0},
    {vendorName, &functionListVarnel, 0},
};
constexpr CK_ULONG kInterfaceCount = sizeof(pkcs11Interfaces) / sizeof(pkcs11Interfaces[0]);

// Works for all three lists because each begins with its CK_VERSION; a list type whose first
// member is something else must not go into the table.
const CK_VERSION& versionOf(const CK_INTERFACE& entry) { return *static_cast<const CK_VERSION*>(entry.pFunctionList); }

CK_RV getInfo(const char* name, CK_INFO_PTR pInfo, bool version240) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN %s(0x%p)\n", name, static_cast<void*>(pInfo));
        const CK_RV rv = engine().getInfo(pInfo, version240);
        // The fields are read only after success. The two texts are fixed 32-byte fields that PKCS
        // #11 pads with blanks and does not end with a zero, hence the explicit lengths.
        if (rv == CKR_OK)
            Logger::parameterInfo(
                plog(),
                "\tInfo returned:\n\t\tCryptoki version: %hi.%hi\n\t\tManufacturer: %.32s\n\t\tFlags       : %.8lx\n"
                "\t\tDescription : %.32s\n\t\tLibrary version: %hi.%.2hi\n",
                static_cast<short>(pInfo->cryptokiVersion.major), static_cast<short>(pInfo->cryptokiVersion.minor),
                chipcore::pkcs11::charBufferToString(pInfo->manufacturerID, 32).c_str(), pInfo->flags,
                chipcore::pkcs11::charBufferToString(pInfo->libraryDescription, 32).c_str(),
                static_cast<short>(pInfo->libraryVersion.major), static_cast<short>(pInfo->libraryVersion.minor));
        if (version240)
            Logger::info(plog(), "%s\tReturn value = %s\r\n", "END C_GetInfo_v240", returnValueName(rv).c_str());
        else
            endLine(name, rv);
        return rv;
    });
}

}  // namespace

CK_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_Initialize(0x%p)\n", pInitArgs);
        const CK_RV rv = engine().initialize(pInitArgs);
        endLine("C_Initialize", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_Finalize(0x%p)\n", pReserved);
        const CK_RV rv = engine().finalize(pReserved);
        // Written after the engine has been finalised, so plog() must still work then, just as it
        // must work before C_Initialize has done anything.
        endLine("C_Finalize", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) { return getInfo("C_GetInfo", pInfo, false); }

CK_EXPORT CK_RV C_GetInfo_v240(CK_INFO_PTR pInfo) { return getInfo("C_GetInfo_v240", pInfo, true); }

// Does not use the engine, so the list can be fetched before C_Initialize. The caller gets the
// address of a static table and must not free it.
CK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GetFunctionList(0x%p)\n", static_cast<void*>(ppFunctionList));
        CK_RV rv = CKR_ARGUMENTS_BAD;
        if (ppFunctionList != nullptr) {
            *ppFunctionList = &functionList;
            rv = CKR_OK;
        }
        endLine("C_GetFunctionList", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount) {
    return guarded([&] {
        if (pulCount == nullptr) {
            Logger::info(plog(), "BEGIN C_GetInterfaceList(0x%p, 0x%.8lX)\n", static_cast<void*>(pInterfacesList), 0UL);
            return CKR_ARGUMENTS_BAD;
        }
        Logger::info(plog(), "BEGIN C_GetInterfaceList(0x%p, 0x%.8lX)\n", static_cast<void*>(pInterfacesList),
                     *pulCount);
        // Saved first, because the next line overwrites the caller's count. With room for 2 and a
        // list given, the count becomes 3, the result is CKR_BUFFER_TOO_SMALL and no entry is
        // written; with a null list the room does not matter.
        const CK_ULONG room = *pulCount;
        *pulCount = kInterfaceCount;
        if (pInterfacesList == nullptr) return CKR_OK;
        if (room < kInterfaceCount) return CKR_BUFFER_TOO_SMALL;
        for (CK_ULONG i = 0; i < kInterfaceCount; ++i) pInterfacesList[i] = pkcs11Interfaces[i];
        endLine("C_GetInterfaceList", CKR_OK);
        return CKR_OK;
    });
}

CK_EXPORT CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,
                               CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GetInterface(0x%p, 0x%p, 0x%p, 0x%.8lX)\n", static_cast<void*>(pInterfaceName),
                     static_cast<void*>(pVersion), static_cast<void*>(ppInterface), flags);
        if (ppInterface == nullptr) return CKR_ARGUMENTS_BAD;
        // The first entry that passes all three tests wins, so table order sets the default: null
        // name, null version and flags 0 give the 3.1 list. "PKCS 11" with version 2.40 fails on
        // the first entry and takes the second.
        for (CK_INTERFACE& entry : pkcs11Interfaces) {
            if (pInterfaceName != nullptr &&
                std::strcmp(reinterpret_cast<const char*>(pInterfaceName),
                            reinterpret_cast<const char*>(entry.pInterfaceName)) != 0)
                continue;
            const CK_VERSION& version = versionOf(entry);
            if (pVersion != nullptr && (pVersion->major != version.major || pVersion->minor != version.minor)) continue;
            // Every requested flag must be set in the entry. All entries hold 0, so flags 0
            // passes, while flags 1 gives 1 & 0 = 0, which is not 1, and skips each of them.
            if ((flags & entry.flags) != flags) continue;
            *ppInterface = &entry;
            return CKR_OK;
        }
        // No match: *ppInterface keeps the value the caller had in it.
        endLine("C_GetInterface", CKR_ARGUMENTS_BAD);
        return CKR_ARGUMENTS_BAD;
    });
}

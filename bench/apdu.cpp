// What each client operation costs on the card: the built library loaded as applications load
// it, the emulated card in the vpcd reader of a running pcscd counting the APDUs and bytes it is
// sent and answers. One row per operation with its wall time, each against its limits; the
// program exits non-zero when a row fails or goes over a limit.
//
//   bench-apdu [--library PATH] [--reader PREFIX] [--card NAME] [--trace]
//
// --trace prints the command headers (CLA INS P1 P2) each row sent.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/VpcdClient.h"
#include "chipcore/core/Pkcs11Helper.h"
#include "e2e/E2eCard.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

using corvex::e2e::ApduCounts;
using corvex::e2e::CountingCard;

struct Limit {
    uint64_t apdus;
    double milliseconds;
};

// One operation; rows run in order in one process and may build on the earlier ones. A row that
// waits for a part of the library not built yet is shown and not run.
struct Row {
    std::string name;
    Limit limit;
    std::function<CK_RV(CK_FUNCTION_LIST*)> run;
    const char* waitsFor = nullptr;
};

struct Result {
    CK_RV rv = CKR_OK;
    ApduCounts counts;
    double milliseconds = 0;
};

CK_RV listSlots(CK_FUNCTION_LIST* f) {
    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count);
    if (rv != CKR_OK) return rv;
    std::vector<CK_SLOT_ID> slots(count);
    rv = f->C_GetSlotList(CK_FALSE, slots.data(), &count);
    if (rv != CKR_OK) return rv;
    bool card = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_SLOT_INFO info{};
        rv = f->C_GetSlotInfo(slots[i], &info);
        if (rv != CKR_OK) return rv;
        card = card || (info.flags & CKF_TOKEN_PRESENT);
    }
    // The emulated card is in one of them.
    return card ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

// The token rows (cold and warm listing with every object's attributes, repeated
// C_GetTokenInfo, login with one RSA and one ECDSA signature) join this table with the token.
std::vector<Row> rows() {
    return {
        // The call returns without reading the card: no APDU before it is back.
        {"C_Initialize, card present", {0, 250.0}, [](CK_FUNCTION_LIST* f) { return f->C_Initialize(nullptr); }},
        // The first C_GetSlotInfo connects the reader. Today the reader layer asks the card for its
        // UID (FF CA 00 00) three times in that pass; once is enough, and the limit goes to 1 then.
        {"slot list and slot info", {3, 500.0}, listSlots},
        {"C_Finalize", {0, 2000.0}, [](CK_FUNCTION_LIST* f) { return f->C_Finalize(nullptr); }},
    };
}

std::string rvName(CK_RV rv) {
    std::string name;
    for (wchar_t c : chipcore::pkcs11::convertPkcs11Err(rv)) name += static_cast<char>(c);
    return name;
}

int usage() {
    std::fprintf(stderr, "usage: bench-apdu [--library PATH] [--reader PREFIX] [--card NAME] [--trace]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = CORVEX_PKCS11_LIBRARY;
    std::string reader = "Virtual PCD 00 00";
    std::string cardName = corvex::e2e::cardNames().front();
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") {
            trace = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--library")
            library = argv[++i];
        else if (a == "--reader")
            reader = argv[++i];
        else if (a == "--card")
            cardName = argv[++i];
        else
            return usage();
    }
    std::shared_ptr<cardemu::Card> inner = corvex::e2e::makeCard(cardName);
    if (!inner) return usage();
    auto card = std::make_shared<CountingCard>(inner);
    cardemu::VpcdClient client(card);
    if (!client.insert(10000) || !corvex::e2e::waitForCard(reader, true)) {
        std::fprintf(stderr, "bench-apdu: the card is not in \"%s\" (is pcscd with vpcd running?)\n", reader.c_str());
        return 1;
    }

    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "bench-apdu: %s\n", ::dlerror());
        return 1;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&f) != CKR_OK || f == nullptr) {
        std::fprintf(stderr, "bench-apdu: no function list in %s\n", library.c_str());
        return 1;
    }

    std::printf("%-34s %6s %8s %9s %10s   %-16s %s\n", "operation", "APDUs", "sent", "received", "ms",
                "limit APDUs/ms", "result");
    bool allWithin = true;
    for (const Row& row : rows()) {
        if (row.waitsFor != nullptr) {
            std::printf("%-34s pending (waits for %s)\n", row.name.c_str(), row.waitsFor);
            continue;
        }
        card->clearCounts();
        Result r;
        const auto start = std::chrono::steady_clock::now();
        r.rv = row.run(f);
        r.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.counts = card->counts();
        std::string verdict = "ok";
        if (r.rv != CKR_OK)
            verdict = "FAILED " + rvName(r.rv);
        else if (r.counts.apdus > row.limit.apdus)
            verdict = "OVER (APDUs)";
        else if (r.milliseconds > row.limit.milliseconds)
            verdict = "OVER (time)";
        if (verdict != "ok") allWithin = false;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%llu/%.0f", static_cast<unsigned long long>(row.limit.apdus),
                      row.limit.milliseconds);
        std::printf("%-34s %6llu %8llu %9llu %10.2f   %-16s %s\n", row.name.c_str(),
                    static_cast<unsigned long long>(r.counts.apdus),
                    static_cast<unsigned long long>(r.counts.bytesSent),
                    static_cast<unsigned long long>(r.counts.bytesReceived), r.milliseconds, limit, verdict.c_str());
        if (trace)
            for (const std::string& h : card->headers()) std::printf("    %s\n", h.c_str());
    }
    ::dlclose(handle);
    client.remove();
    std::printf("%s\n", allWithin ? "every row within its limits" : "a row failed or went over its limit");
    return allWithin ? 0 : 1;
}

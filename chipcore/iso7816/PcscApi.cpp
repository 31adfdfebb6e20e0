/*
 * Keeps the current PC/SC function table in an atomic pointer, so a newly installed table takes
 * effect at the next pcsc() call.
 */
#include "chipcore/iso7816/PcscApi.h"

#include <atomic>

namespace chipcore::iso7816 {

namespace {

// Entries are positional and must follow the field order of PcscFunctions; SCardReleaseContext and
// SCardCancel share a signature, so swapping them would still compile.
const PcscFunctions kSystem = {
    SCardEstablishContext, SCardReleaseContext, SCardListReaders, SCardGetStatusChange, SCardCancel,
    SCardConnect,          SCardReconnect,      SCardDisconnect,  SCardStatus,          SCardBeginTransaction,
    SCardEndTransaction,   SCardTransmit,       SCardGetAttrib,   SCardControl,
};

std::atomic<const PcscFunctions*> g_table{&kSystem};

}  // namespace

const PcscFunctions& pcsc() {
    return *g_table.load(std::memory_order_acquire);
}
const PcscFunctions& systemPcsc() {
    return kSystem;
}
void setPcscFunctions(const PcscFunctions* table) {
    g_table.store(table != nullptr ? table : &kSystem, std::memory_order_release);
}

}  // namespace chipcore::iso7816

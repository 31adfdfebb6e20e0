// The PC/SC functions the card layer calls, reached through one replaceable table so that
// tests can put a scripted service in place of libpcsclite.
#pragma once

#include <PCSC/winscard.h>

#include <cstdint>

namespace chipcore::iso7816 {

struct PcscFunctions {
    LONG (*establishContext)(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context);
    LONG (*releaseContext)(SCARDCONTEXT context);
    LONG (*listReaders)(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length);
    LONG (*getStatusChange)(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count);
    LONG (*cancel)(SCARDCONTEXT context);
    LONG(*connect)
    (SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols, LPSCARDHANDLE card,
     LPDWORD activeProtocol);
    LONG(*reconnect)
    (SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
     LPDWORD activeProtocol);
    LONG (*disconnect)(SCARDHANDLE card, DWORD disposition);
    LONG(*status)
    (SCARDHANDLE card, LPSTR readerNames, LPDWORD readerLength, LPDWORD state, LPDWORD protocol, LPBYTE atr,
     LPDWORD atrLength);
    LONG (*beginTransaction)(SCARDHANDLE card);
    LONG (*endTransaction)(SCARDHANDLE card, DWORD disposition);
    LONG(*transmit)
    (SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send, DWORD sendLength,
     SCARD_IO_REQUEST* recvPci, LPBYTE recv, LPDWORD recvLength);
    LONG (*getAttrib)(SCARDHANDLE card, DWORD attribute, LPBYTE buffer, LPDWORD length);
    LONG(*control)
    (SCARDHANDLE card, DWORD code, LPCVOID in, DWORD inLength, LPVOID out, DWORD outLength, LPDWORD returned);
};

// The table in use: libpcsclite unless a test installed its own.
const PcscFunctions& pcsc();
// libpcsclite's table.
const PcscFunctions& systemPcsc();
// Installs a table (null restores libpcsclite's). The table must outlive its use.
void setPcscFunctions(const PcscFunctions* table);

// Handles and codes are 32-bit values in this framework; pcsc-lite carries them in a long.
// They travel through uint32_t so that a handle above 0x7FFFFFFF keeps its value.
inline SCARDCONTEXT toContext(int32_t v) {
    return static_cast<SCARDCONTEXT>(static_cast<uint32_t>(v));
}
inline SCARDHANDLE toHandle(int32_t v) {
    return static_cast<SCARDHANDLE>(static_cast<uint32_t>(v));
}
inline int32_t fromHandle(LONG v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}
inline uint32_t status32(LONG v) {
    return static_cast<uint32_t>(v);
}

}  // namespace chipcore::iso7816

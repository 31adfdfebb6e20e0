// In-place protection of secrets kept in process or shared memory:
// AES-256-CBC with PKCS#7 padding under one key and IV per user, so that every
// process of the user can read what another one protected. n clear bytes
// become (n with its low four bits cleared) + 16 protected bytes. Equal values
// give equal protected forms: this hides values from memory dumps and other
// users, it does not hide equality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

// The protection setting: a 32-byte key as 64 hexadecimal digits and a 16-byte
// IV as 32 digits. Takes effect at the next protect or unprotect call. A
// setting that does not decode to 32 and 16 bytes leaves protection unusable
// (both functions return false) until a valid one is given.
void setMemoryProtectionSetting(const std::string& keyHex, const std::string& ivHex);
// Forgets an explicit setting: the per-user key file is used again.
void resetMemoryProtectionSetting();
// Without an explicit setting the key and IV come from this file, created with
// fresh random values and mode 0600 on first use in the user's private
// directory.
std::string memoryProtectionKeyFile();

// The cipher runs on the processor's AES instructions where it has them, else on OpenSSL's;
// both give the same protected form. True makes the next build take OpenSSL's (for tests).
void useOpenSslForMemoryProtection(bool force);

// Builds the process cipher on the first call; later calls do nothing.
void initializeEncryption();

// Enciphers `length` clear bytes at `data` in place; the buffer must hold
// (length & ~15) + 16 bytes. False, buffer untouched, for a null pointer, a
// length of 0 or any cipher failure.
bool CryptProtectMemory(void* data, uint32_t length, uint32_t flags);
// Deciphers a whole protected form of `length` bytes in place; the clear value
// lands at the start and the bytes after it keep what was there. False,
// buffer untouched, when the padding does not check out.
bool CryptUnprotectMemory(void* data, uint32_t length, uint32_t flags);

// Deciphers a protected form into `clear` (exactly the clear bytes), leaving
// the source alone. False, `clear` emptied, on failure.
bool unprotectedCopy(const uint8_t* data, std::size_t length, core::IntBuffer<uint8_t>& clear);
// The same into a vector, whose old content is wiped first and whose
// capacity is reused.
bool unprotectInto(const uint8_t* data, std::size_t length, std::vector<uint8_t>& clear);
// Wipes the bytes and empties the vector.
void eraseBytes(std::vector<uint8_t>& v);

}  // namespace chipcore::crypto

// The control interface of the fake PKCS#11 module of the manager's tests: slots, tokens,
// credentials, objects, scripted results, the answer of a log-in without a PIN (what the UI
// host would give) and slot events. The tests reach it with dlsym on the loaded module.
#pragma once

#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"

extern "C" {
void fake_reset(void);
void fake_add_slot(CK_SLOT_ID id, const char* description, CK_BBOOL present);
void fake_set_token(CK_SLOT_ID id, const char* label, const char* serial, CK_FLAGS flags);
void fake_set_pins(CK_SLOT_ID id, const char* userPin, const char* soPin);
void fake_add_mechanism(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_ULONG minBits, CK_ULONG maxBits,
                        CK_FLAGS flags);
void fake_add_credential(CK_SLOT_ID id, const CK_CREDENTIAL* credential, const char* value,
                         const CK_CREDENTIAL_STATUS_INFO* status);
// The next `times` calls of the function answer rv (times < 0: every call).
void fake_fail(const char* function, CK_RV rv, int times);
// The calls of the function wait until fake_hold names another (null: none); fake_holding tells
// whether one waits now.
void fake_hold(const char* function);
int fake_holding(void);
// What C_Login answers for a call without a PIN.
void fake_set_empty_pin_login(CK_RV rv);
// What a blocking C_WaitForSlotEvent answers at once (CKR_OK: it waits for an event).
void fake_set_wait_result(CK_RV rv);
void fake_insert(CK_SLOT_ID id);
void fake_remove(CK_SLOT_ID id);
// The log-in on the slot's token ends, its sessions stay (another program reset the card).
void fake_end_login(CK_SLOT_ID id);
// The slot disappears from the list (with an event for it).
void fake_drop_slot(CK_SLOT_ID id);
CK_OBJECT_HANDLE fake_add_object(CK_SLOT_ID id, const CK_ATTRIBUTE* attributes, CK_ULONG count);
// The value of an object's attribute; its length, or -1 without one.
long fake_object_attribute(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type, unsigned char* out,
                           unsigned long max);
unsigned long fake_object_count(void);
// The call log, one call a line; returns the length written (NUL-terminated, cut to max).
unsigned long fake_calls(char* out, unsigned long max);
unsigned long fake_wait_calls(void);
// The calling thread watches its own calls from now on (0: no thread does); the names of the
// functions it called since, one a line, as fake_calls gives them.
void fake_watch_thread(int on);
unsigned long fake_watched_calls(char* out, unsigned long max);
}

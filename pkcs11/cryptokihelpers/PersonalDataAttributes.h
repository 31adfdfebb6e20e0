// The personal-data object's 36 vendor attributes and the card holder's record behind them:
// which items a template asks for, the items read back as attributes, and whether every item
// asked for came back with a value.
#pragma once

#include "chipcore/card/cardservice/PersonalDataInfo.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class Pkcs11Object;

// Every personal-data attribute of the template (the first entry of a type counts) makes its
// item present. Only the data source keeps the template's value, when it names a source ("ICAO"
// or "EID" in any case; anything else lets the card name it); every other item comes in empty,
// so nothing the application supplied can come back as if it were read from the card. Other
// types are ignored.
void initPersonalDataInfo(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, chipcore::card::PersonalDataInfo& info);

// Stores each present item as the attribute of its type (replacing the value before); absent
// items add nothing. A null object does nothing.
void fillPersonalDataInfo(const chipcore::card::PersonalDataInfo& info, Pkcs11Object* object);

// False when any present item is empty; absent items do not count.
bool isPersonalDataInfoComplete(const chipcore::card::PersonalDataInfo& info);

}  // namespace corvex::pkcs11

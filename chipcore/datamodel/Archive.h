// Archive form of the card data model (cereal JSON and binary archives) and the profile export
// document. Include this header wherever a data-model object is written to or read from an
// archive: it brings the archives, the member types and the polymorphic registrations.
#pragma once

#include <cereal/archives/binary.hpp>
#include <cereal/archives/json.hpp>
#include <cereal/cereal.hpp>
#include <cereal/types/base_class.hpp>
#include <cereal/types/bitset.hpp>
#include <cereal/types/list.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/set.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <memory>
#include <string>

#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/DataObject.h"
#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/datamodel/SmartCard.h"

// The registrations live in the library; this keeps them linked into every user.
CEREAL_FORCE_DYNAMIC_INIT(chipcore_datamodel)

namespace chipcore::datamodel {

// The profile export documents: one pretty-printed JSON object holding "cardContent" (the card
// as a pointer record; "valid" 0 without a card) or "credentialMap". The output is replaced
// only when the whole document was written; a failure propagates and leaves it as it was.
void exportCardContent(const std::unique_ptr<SmartCard>& card, std::string& out);
void exportCredentialMap(const CredentialMap& credentials, std::string& out);

}  // namespace chipcore::datamodel

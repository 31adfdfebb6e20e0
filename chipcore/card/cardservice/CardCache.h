// Cache handlers of a card service over the machine-wide cache, bound to the card in the reader.
#pragma once

#include <string>

#include "chipcore/cache/GlobalCache.h"
#include "chipcore/card/cardservice/CardServiceInterface.h"

namespace chipcore::card {

// The key under which a reader's record keeps the identity of the card its entries belong to.
inline constexpr const char* kCardIdentityKey = "!CardIdentity";

// Handlers that keep the card service's entries in the reader's record. When the record was
// written for another card (or holds entries without an identity), everything cached for the
// reader goes first, so that one card's files and credentials never serve another; the record
// then carries this card's identity (CardService::cardIdentity). The cache must outlive the
// handlers.
CardServiceInterface::CacheHandlers bindCardCache(cache::GlobalCache& cache, const std::string& reader,
                                                  const CardServiceInterface::Bytes& identity);

}  // namespace chipcore::card

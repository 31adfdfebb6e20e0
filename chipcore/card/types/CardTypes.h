// Card families, card profiles and profile-information identities, with the tables that map
// their configuration names to values.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace chipcore::card {

// Card family: selects the card service.
enum class CardType : uint32_t {
    None = 0,
    Iso7816 = 1,
    Ias = 2,
    Veritra = 3,
    Piv = 4,
    IasLds = 5,
    ZuvaVova = 6,
    Ferro = 7,
    Lds = 8,
};

// Fixed content or edition of a card within its family.
enum class CardProfile : uint32_t {
    Generic = 0,
    Estonian = 1,
    EidRo = 2,
    Sscd = 3,
    Morocco = 4,
    Kwe = 5,
    KwePlus = 6,
    Civ = 7,
    CivPlus = 8,
    KweOrlan = 9,
    EBadge = 10,
    Npivp = 11,
    Peru = 12,
};

// Identity of a card's profile-information record, by its GUID.
enum class CardProfileGuid : uint32_t {
    None = 0,
    Guid1 = 1,
    Guid2 = 2,
    // Lets the fingerprint credential stand for the user role.
    Guid3 = 3,
    Guid4 = 4,
    // Personal data read from the national eID data groups.
    Guid5 = 5,
    Guid6 = 6,
    Guid7 = 7,
    Guid8 = 8,
    Guid9 = 9,
    Guid10 = 10,
    // Carries the organisation keys.
    Guid11 = 11,
};

// Configuration names of the card families (exact, case-sensitive keys).
inline const std::map<std::string, CardType> CardTypeMap = {
    {"iso7816", CardType::Iso7816}, {"ias", CardType::Ias},        {"veritra", CardType::Veritra},
    {"piv", CardType::Piv},         {"ias_lds", CardType::IasLds}, {"zuvavova", CardType::ZuvaVova},
    {"ferro", CardType::Ferro},     {"lds", CardType::Lds},
};

// Configuration names of the card profiles (exact, case-sensitive keys).
inline const std::map<std::string, CardProfile> CardProfileMap = {
    {"generic", CardProfile::Generic},    {"Estonian", CardProfile::Estonian}, {"eID RO", CardProfile::EidRo},
    {"sscd", CardProfile::Sscd},          {"morocco", CardProfile::Morocco},   {"KWE", CardProfile::Kwe},
    {"KWE+", CardProfile::KwePlus},       {"CIV", CardProfile::Civ},           {"CIV+", CardProfile::CivPlus},
    {"KWE-Orlan", CardProfile::KweOrlan}, {"e-Badge", CardProfile::EBadge},    {"NPIVP", CardProfile::Npivp},
    {"Peru", CardProfile::Peru},
};

// Profile GUIDs in upper case; callers upper-case a card's GUID before the lookup.
inline const std::map<std::string, CardProfileGuid> CardProfileGuidMap = {
    {"5800F6C2-FBF1-49F9-8B5B-570F323B814E", CardProfileGuid::Guid1},
    {"17DE44AA-46F2-4C5F-AA22-1F2B2C4F93F7", CardProfileGuid::Guid2},
    {"ADB50DA1-56D9-48C2-9B79-4D3C1CD9A288", CardProfileGuid::Guid3},
    {"9292192A-6FC2-4CA3-8C2A-1CDD90D6D937", CardProfileGuid::Guid4},
    {"AC4E1282-C03A-49C2-96CE-36187333ED02", CardProfileGuid::Guid5},
    {"BC404AD9-42A1-44B5-A5FB-299B157F7F83", CardProfileGuid::Guid6},
    {"7099B2DF-C581-4CE6-AA29-5BF8EB670211", CardProfileGuid::Guid7},
    {"F69BD459-DB19-4CBC-8766-02E356947B4C", CardProfileGuid::Guid8},
    {"F5170301-F98B-4704-ADBE-27C47F5FD581", CardProfileGuid::Guid9},
    {"76C059DD-5297-487D-B6B0-47C5B2F212EA", CardProfileGuid::Guid10},
    {"669EE171-6398-4D5D-86D5-BC273E8F8F7E", CardProfileGuid::Guid11},
};

}  // namespace chipcore::card

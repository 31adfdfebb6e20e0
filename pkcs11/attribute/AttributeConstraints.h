// The attribute rules of object management as data: one shared table for
// every object class, six per-class tables, and the value-format table.
// Built once at load and only read afterwards.
#pragma once

#include <map>
#include <set>

#include "pkcs11/attribute/Pkcs11Attribute.h"
#include "pkcs11/include/pkcs11_vendor.h"

namespace corvex::pkcs11 {

using ConstraintSet = std::set<Pkcs11Attribute::Constraint>;
using ConstraintTable = std::map<CK_ATTRIBUTE_TYPE, ConstraintSet>;

// A type missing from the table has no constraints, so the answer is false and not an error.
inline bool hasConstraint(const ConstraintTable& table, CK_ATTRIBUTE_TYPE type, Pkcs11Attribute::Constraint c) {
    auto it = table.find(type);
    return it != table.end() && it->second.count(c) != 0;
}

namespace constraint_sets {
using C = Pkcs11Attribute;
// These sets are copied into the tables during initialisation, so they must stay defined above
// them.
inline const ConstraintSet requiredReadOnly{C::RequiredOnCreate, C::ReadOnly};
inline const ConstraintSet readOnly{C::ReadOnly};
// Marks a value refused on all three routes, create, generate and unwrap, and read-only
// afterwards.
inline const ConstraintSet forbiddenEverywhere{C::ForbiddenOnCreate, C::ForbiddenOnGenerate, C::ForbiddenOnUnwrap,
                                               C::ReadOnly};
inline const ConstraintSet hashOfKey{C::ReadOnly, C::EmptyOnlyIfUrlEmpty};
// Shared by the private exponent, primes, CRT exponents and coefficient of an RSA key.
// RequiredOnCreate is left out, so none of these is marked as mandatory.
inline const ConstraintSet privateComponent{C::ForbiddenOnGenerate, C::ForbiddenOnUnwrap, C::Sensitive};
}  // namespace constraint_sets

// Built by a lambda that runs at once, so the loop can add its range before the table becomes
// const.
inline const ConstraintTable Pkcs11AttributeConstraints = [] {
    using C = Pkcs11Attribute;
    using namespace constraint_sets;
    // A map keeps the first of two equal keys in such a list, so a type entered twice would
    // silently lose its second set; put all constraints of a type in one row. CKA_SENSITIVE and
    // CKA_EXTRACTABLE mirror each other: one locks once true, the other once false.
    ConstraintTable t{
        {CKA_CLASS, requiredReadOnly},
        {CKA_CERTIFICATE_TYPE, requiredReadOnly},
        {CKA_HW_FEATURE_TYPE, requiredReadOnly},
        {CKA_RESET_ON_INIT, requiredReadOnly},
        {CKA_HAS_RESET, requiredReadOnly},
        {CKA_KEY_TYPE, {C::RequiredOnCreate, C::RequiredOnUnwrap, C::ReadOnly}},
        {CKA_OWNER, {C::RequiredOnCreate}},
        {CKA_EC_POINT, {C::RequiredOnCreate, C::ForbiddenOnGenerate}},
        {CKA_UNIQUE_ID, forbiddenEverywhere},
        {CKA_LOCAL, forbiddenEverywhere},
        {CKA_NEVER_EXTRACTABLE, forbiddenEverywhere},
        {CKA_ALWAYS_SENSITIVE, forbiddenEverywhere},
        {CKA_KEY_GEN_MECHANISM, forbiddenEverywhere},
        {CKA_MODULUS_BITS, {C::ForbiddenOnCreate, C::RequiredOnGenerate, C::ReadOnly}},
        {CKA_VALUE_LEN, {C::ForbiddenOnCreate, C::RequiredOnGenerate, C::ReadOnly, C::AllowedOnRelaxedCreate}},
        {CKA_TOKEN, readOnly},
        {CKA_PRIVATE, readOnly},
        {CKA_CERTIFICATE_CATEGORY, readOnly},
        {CKA_JAVA_MIDP_SECURITY_DOMAIN, readOnly},
        {CKA_NAME_HASH_ALGORITHM, readOnly},
        {CKA_DERIVE, readOnly},
        {CKA_START_DATE, readOnly},
        {CKA_END_DATE, readOnly},
        {CKA_PUBLIC_KEY_INFO, readOnly},
        {CKA_MODIFIABLE, readOnly},
        {CKA_COPYABLE, readOnly},
        {CKA_DESTROYABLE, readOnly},
        {CKA_ALWAYS_AUTHENTICATE, readOnly},
        {CKA_ALLOWED_MECHANISMS, readOnly},
        {CKA_CREDENTIAL_TYPE, readOnly},
        {CKA_URL, {C::ReadOnly, C::NonEmptyIfValueEmpty}},
        {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, hashOfKey},
        {CKA_HASH_OF_ISSUER_PUBLIC_KEY, hashOfKey},
        {CKA_SENSITIVE, {C::ReadOnlyOnceTrue}},
        {CKA_WRAP_WITH_TRUSTED, {C::ReadOnlyOnceTrue}},
        {CKA_EXTRACTABLE, {C::ReadOnlyOnceFalse}},
        {CKA_TRUSTED, {C::SecurityOfficerOnly}},
        {CKA_CHECK_VALUE, {C::CheckValue}},
    };
    // Relies on the vendor constants being consecutive, with both ends included: a new one between
    // them becomes read-only without a row of its own. The assignment replaces any set already
    // listed for a type in this range.
    for (CK_ATTRIBUTE_TYPE a = CKA_TRY_COUNTER_LEFT; a <= CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID; ++a) t[a] = readOnly;
    return t;
}();

// NonEmptyIfUrlEmpty on the value pairs with NonEmptyIfValueEmpty on CKA_URL in the shared table:
// one of the two has to carry content. CKA_VALUE has different rules for certificates, secret keys
// and EC private keys, so it belongs in the class tables and not in the shared one.
inline const ConstraintTable CertificateAttributeConstraints{
    {CKA_SUBJECT, {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ReadOnly}},
    {CKA_VALUE,
     {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ReadOnlyOnceTrue, Pkcs11Attribute::NonEmptyIfUrlEmpty}},
};

// The same as privateComponent plus RequiredOnCreate: a created secret key must bring its value,
// while generation and unwrapping must not.
inline const ConstraintTable SecretKeyAttributeConstraints{
    {CKA_VALUE,
     {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ForbiddenOnGenerate, Pkcs11Attribute::ForbiddenOnUnwrap,
      Pkcs11Attribute::Sensitive}},
};

// The public exponent may be given on generation, since it is an input to it; the modulus is a
// result and is forbidden there.
inline const ConstraintTable RsaPublicAttributeConstraints{
    {CKA_MODULUS, {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ForbiddenOnGenerate, Pkcs11Attribute::ReadOnly}},
    {CKA_PUBLIC_EXPONENT, {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ReadOnly}},
};

// Modulus and public exponent lack the Sensitive mark because they are public numbers. The modulus
// is the one component marked as required on create.
inline const ConstraintTable RsaPrivateAttributeConstraints{
    {CKA_MODULUS,
     {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ForbiddenOnGenerate, Pkcs11Attribute::ForbiddenOnUnwrap}},
    {CKA_PUBLIC_EXPONENT, {Pkcs11Attribute::ForbiddenOnGenerate, Pkcs11Attribute::ForbiddenOnUnwrap}},
    {CKA_PRIVATE_EXPONENT, constraint_sets::privateComponent},
    {CKA_PRIME_1, constraint_sets::privateComponent},
    {CKA_PRIME_2, constraint_sets::privateComponent},
    {CKA_EXPONENT_1, constraint_sets::privateComponent},
    {CKA_EXPONENT_2, constraint_sets::privateComponent},
    {CKA_COEFFICIENT, constraint_sets::privateComponent},
};

// The curve must be named in the public template when a pair is generated; the private table below
// forbids it there.
inline const ConstraintTable EcPublicAttributeConstraints{
    {CKA_EC_PARAMS, {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::RequiredOnGenerate}},
};

inline const ConstraintTable EcPrivateAttributeConstraints{
    {CKA_EC_PARAMS,
     {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ForbiddenOnGenerate, Pkcs11Attribute::ForbiddenOnUnwrap}},
    {CKA_VALUE,
     {Pkcs11Attribute::RequiredOnCreate, Pkcs11Attribute::ForbiddenOnGenerate, Pkcs11Attribute::ForbiddenOnUnwrap,
      Pkcs11Attribute::Sensitive}},
};

// Looked up by type alone, without the object class. BigInteger makes Pkcs11Attribute drop leading
// zero bytes on storing, and ObjectIdentifier makes checkFormat test the encoding. CKA_VALUE is
// absent because its meaning depends on the class, so an EC private value keeps its leading zeros.
// A type without a row has no format rule.
inline const std::map<CK_ATTRIBUTE_TYPE, Pkcs11Attribute::DataType> Pkcs11AttributeFormat{
    {CKA_LABEL, Pkcs11Attribute::CharacterString},
    {CKA_APPLICATION, Pkcs11Attribute::CharacterString},
    {CKA_OBJECT_ID, Pkcs11Attribute::ObjectIdentifier},
    {CKA_MODULUS, Pkcs11Attribute::BigInteger},
    {CKA_PUBLIC_EXPONENT, Pkcs11Attribute::BigInteger},
    {CKA_PRIVATE_EXPONENT, Pkcs11Attribute::BigInteger},
    {CKA_PRIME_1, Pkcs11Attribute::BigInteger},
    {CKA_PRIME_2, Pkcs11Attribute::BigInteger},
    {CKA_EXPONENT_1, Pkcs11Attribute::BigInteger},
    {CKA_EXPONENT_2, Pkcs11Attribute::BigInteger},
    {CKA_COEFFICIENT, Pkcs11Attribute::BigInteger},
    {CKA_PRIME, Pkcs11Attribute::BigInteger},
    {CKA_SUBPRIME, Pkcs11Attribute::BigInteger},
    {CKA_BASE, Pkcs11Attribute::BigInteger},
};

}  // namespace corvex::pkcs11

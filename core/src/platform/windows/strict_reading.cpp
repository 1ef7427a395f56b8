#include "platform/windows/strict_reading.hpp"

#include "platform/windows/der.hpp"

#include <cstring>
#include <span>

namespace tolvane::platform::windows {

namespace {

// The extensions OpenSSL decodes when it first reads a certificate.
constexpr const char* extensions_read[] = {
    szOID_BASIC_CONSTRAINTS2,         // 2.5.29.19
    szOID_KEY_USAGE,                  // 2.5.29.15
    szOID_ENHANCED_KEY_USAGE,         // 2.5.29.37
    szOID_SUBJECT_KEY_IDENTIFIER,     // 2.5.29.14
    szOID_AUTHORITY_KEY_IDENTIFIER2,  // 2.5.29.35
    szOID_SUBJECT_ALT_NAME2,          // 2.5.29.17
    szOID_NAME_CONSTRAINTS,           // 2.5.29.30
    szOID_CRL_DIST_POINTS,            // 2.5.29.31
    szOID_NETSCAPE_CERT_TYPE,         // 2.16.840.1.113730.1.1
    "1.3.6.1.5.5.7.1.14",             // proxy certificate information
    "1.3.6.1.5.5.7.1.7",              // IP address blocks
    "1.3.6.1.5.5.7.1.8",              // autonomous system numbers
};

}  // namespace

bool extensions_read_once(PCCERT_CONTEXT certificate) {
    const CERT_INFO& info = *certificate->pCertInfo;
    for (const char* oid : extensions_read) {
        int seen = 0;
        for (DWORD i = 0; i < info.cExtension; ++i) {
            const char* id = info.rgExtension[i].pszObjId;
            if (id != nullptr && std::strcmp(id, oid) == 0 && ++seen > 1) return false;
        }
    }
    return true;
}

bool explicit_curve_key(PCCERT_CONTEXT certificate) {
    const CERT_PUBLIC_KEY_INFO& key = certificate->pCertInfo->SubjectPublicKeyInfo;
    if (key.Algorithm.pszObjId == nullptr || std::strcmp(key.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0)
        return false;
    std::span<const unsigned char> parameters{key.Algorithm.Parameters.pbData, key.Algorithm.Parameters.cbData};
    DerElement element;
    // A SEQUENCE of the curve's values, where a named curve is an OBJECT IDENTIFIER.
    return take_element(parameters, element) && element.tag == 0x30;
}

}  // namespace tolvane::platform::windows

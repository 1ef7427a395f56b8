#include "platform/tls/tls_verify.hpp"

#include <openssl/x509v3.h>

namespace tolvane::platform {

bool require_peer_name(X509_VERIFY_PARAM* param, const std::string& host) {
    if (param == nullptr || host.empty()) return false;
    // A wildcard stands for a whole label ("*.example.test"), never part of one ("f*.example.test").
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address literal is matched against the IP entries only, a name against the DNS ones.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return true;
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

}  // namespace tolvane::platform

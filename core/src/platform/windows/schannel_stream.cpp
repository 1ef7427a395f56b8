#include "platform/windows/schannel_stream.hpp"

#include "platform/os_error.hpp"
#include "platform/windows/wide_text.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstring>

namespace tolvane::platform::windows {
namespace {

// Names of the statuses a TLS client meets, for systems whose message table
// lacks them (wine's does).
struct StatusName {
    SECURITY_STATUS status;
    const char* name;
};

constexpr StatusName status_names[]{
    {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
    {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE"},
    {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
    {SEC_E_MESSAGE_ALTERED, "SEC_E_MESSAGE_ALTERED"},
    {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE"},
    {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH"},
    {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION"},
    {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
    {SEC_E_WRONG_PRINCIPAL, "SEC_E_WRONG_PRINCIPAL"},
    {SEC_E_CERT_UNKNOWN, "SEC_E_CERT_UNKNOWN"},
    {SEC_E_CONTEXT_EXPIRED, "SEC_E_CONTEXT_EXPIRED"},
    {SEC_E_INVALID_HANDLE, "SEC_E_INVALID_HANDLE"},
    {SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND"},
};

class SspiCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "schannel"; }
    std::string message(int value) const override {
        std::string text = io_error_text(value);
        if (!text.starts_with("Unknown error "))
            return text;
        for (const auto& [status, name] : status_names)
            if (status == value) return name + text.substr(text.find(" (os error "));
        return text;
    }
};

class TlsStreamCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "tls stream"; }
    std::string message(int value) const override {
        if (value == static_cast<int>(TlsErrc::stream_truncated)) return "stream truncated";
        return "tls stream error " + std::to_string(value);
    }
};

constexpr unsigned long request_flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                        ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// Output tokens the system allocated, appended to `out` and freed.
void take_tokens(SecBuffer* buffers, std::size_t count, std::string& out) {
    for (std::size_t i = 0; i < count; ++i) {
        if (buffers[i].pvBuffer == nullptr) continue;
        if (buffers[i].BufferType == SECBUFFER_TOKEN && buffers[i].cbBuffer > 0)
            out.append(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
        ::FreeContextBuffer(buffers[i].pvBuffer);
        buffers[i].pvBuffer = nullptr;
    }
}

// Keeps the input the last call left unused: the trailing `cbBuffer` bytes when
// an extra buffer is reported, none otherwise.
void keep_extra(const SecBuffer* buffers, std::size_t count, std::string& input) {
    for (std::size_t i = 0; i < count; ++i) {
        if (buffers[i].BufferType == SECBUFFER_EXTRA && buffers[i].cbBuffer > 0) {
            const std::size_t extra = std::min<std::size_t>(buffers[i].cbBuffer, input.size());
            input.erase(0, input.size() - extra);
            return;
        }
    }
    input.clear();
}

}  // namespace

const boost::system::error_category& sspi_category() {
    static const SspiCategory category;
    return category;
}

const boost::system::error_category& tls_stream_category() {
    static const TlsStreamCategory category;
    return category;
}

SchannelSession::~SchannelSession() {
    if (have_context_) ::DeleteSecurityContext(&context_);
    if (have_credentials_) ::FreeCredentialsHandle(&credentials_);
}

error_code SchannelSession::start(std::string_view host) {
    // The program checks the server itself; no client certificate is ever offered.
    constexpr DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    const auto acquire = [&](void* settings) {
        TimeStamp expiry{};
        return ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                           settings, nullptr, nullptr, &credentials_, &expiry);
    };
    // TLS 1.2 is the floor. The newer form allows TLS 1.3 and names the
    // protocols it disables (naming none would mean the system's defaults);
    // systems before it know only the older form, which names those it enables
    // and may not know TLS 1.3.
    TLS_PARAMETERS floor{};
    floor.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = flags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &floor;
    SECURITY_STATUS status = acquire(&current);
    for (const DWORD enabled : {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
        if (status == SEC_E_OK) break;
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.dwFlags = flags;
        older.grbitEnabledProtocols = enabled;
        status = acquire(&older);
    }
    if (status != SEC_E_OK) return error = sspi_error(status);
    have_credentials_ = true;
    boost::system::error_code not_ip;
    boost::asio::ip::make_address(std::string(host), not_ip);
    // SNI carries host names only, never address literals.
    if (not_ip) target_ = to_wide(host);
    return {};
}

SchannelSession::Step SchannelSession::run_token(std::string& out) {
    for (;;) {
        SecBuffer in_buffers[2]{};
        in_buffers[0].BufferType = SECBUFFER_TOKEN;
        in_buffers[0].pvBuffer = input.data();
        in_buffers[0].cbBuffer = static_cast<unsigned long>(input.size());
        in_buffers[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
        SecBuffer out_buffers[2]{};
        out_buffers[0].BufferType = SECBUFFER_TOKEN;
        out_buffers[1].BufferType = SECBUFFER_ALERT;
        SecBufferDesc out_desc{SECBUFFER_VERSION, 2, out_buffers};
        unsigned long attributes = 0;
        wchar_t* target = target_.empty() ? nullptr : target_.data();
        const bool had_context = have_context_;
        const SECURITY_STATUS status = ::InitializeSecurityContextW(
            &credentials_, have_context_ ? &context_ : nullptr, target, request_flags, 0, 0,
            have_context_ ? &in_desc : nullptr, 0, have_context_ ? nullptr : &context_, &out_desc, &attributes,
            nullptr);
        if (!have_context_ && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) have_context_ = true;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            take_tokens(out_buffers, 2, out);
            return out.empty() ? Step::NeedMore : Step::Send;
        }
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS) {
            if (had_context) keep_extra(in_buffers, 2, input);
            take_tokens(out_buffers, 2, out);
            if (status == SEC_E_OK) {
                renegotiating_ = false;
                if (const error_code failed = check_established()) {
                    error = failed;
                    out.clear();
                    return Step::Failed;
                }
                return out.empty() ? Step::Done : Step::Send;
            }
            if (!out.empty()) return Step::Send;
            if (input.empty()) return Step::NeedMore;
            continue;
        }
        // An alert for the peer, if any, goes out with the failure.
        take_tokens(out_buffers, 2, out);
        error = sspi_error(status);
        return Step::Failed;
    }
}

error_code SchannelSession::check_established() {
    SECURITY_STATUS status = ::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return sspi_error(status);
    // Some systems take the newer credential form but not its limits (wine 8):
    // the protocol agreed is checked as well.
    SecPkgContext_ConnectionInfo info{};
    status = ::QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (status != SEC_E_OK) return sspi_error(status);
    if ((info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
        return sspi_error(SEC_E_ALGORITHM_MISMATCH);
    // The server check runs once, after the first handshake: a renegotiation
    // that brings another certificate would bypass it, so it is refused.
    if (PCCERT_CONTEXT certificate = peer_certificate()) {
        std::string encoded(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
        ::CertFreeCertificateContext(certificate);
        if (first_certificate_.empty()) first_certificate_ = std::move(encoded);
        else if (encoded != first_certificate_) return sspi_error(SEC_E_CERT_UNKNOWN);
    }
    return {};
}

SchannelSession::Step SchannelSession::handshake(std::string& out) {
    if (error) return Step::Failed;
    if (!have_context_) return run_token(out);
    if (sizes_.cbMaximumMessage != 0 && !renegotiating_) return Step::Done;
    if (input.empty()) return Step::NeedMore;
    return run_token(out);
}

SchannelSession::Step SchannelSession::decrypt(std::string& out) {
    if (error) return Step::Failed;
    if (closed) return Step::Closed;
    if (renegotiating_) {
        if (input.empty()) return Step::NeedMore;
        const auto step = run_token(out);
        if (step != Step::Done) return step;
    }
    if (input.empty()) return Step::NeedMore;
    const bool alert_record = input[0] == '\x15';
    SecBuffer buffers[4]{};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = input.data();
    buffers[0].cbBuffer = static_cast<unsigned long>(input.size());
    for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::DecryptMessage(&context_, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return Step::NeedMore;
    if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
        // The plain text lies inside `input`: taken before what is left is kept.
        std::size_t taken = 0;
        for (const auto& buffer : buffers)
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0 && buffer.pvBuffer != nullptr) {
                plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
                taken += buffer.cbBuffer;
            }
        keep_extra(buffers, 4, input);
        // A record without data is legal and not the end; but wine's SChannel
        // reports close_notify that way too. An alert record can only be that;
        // otherwise the end of the connection right after it tells (see ended).
        if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && taken == 0 && alert_record)) {
            closed = true;
            return plain.empty() ? Step::Closed : Step::Done;
        }
        empty_last_ = status == SEC_E_OK && taken == 0;
        // A handshake message after the handshake: a renegotiation (the server's
        // HelloRequest, answered with a new ClientHello at once) or, with TLS
        // 1.3, a session ticket or key update. The handshake call takes what is
        // left of the input (none is valid) and says what to send.
        if (status == SEC_I_RENEGOTIATE) {
            renegotiating_ = true;
            return run_token(out);
        }
        return Step::Done;
    }
    error = sspi_error(status);
    return Step::Failed;
}

error_code SchannelSession::encrypt(std::string_view data, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + sizes_.cbHeader + data.size() + sizes_.cbTrailer);
    char* record = out.data() + start;
    std::memcpy(record + sizes_.cbHeader, data.data(), data.size());
    SecBuffer buffers[4]{};
    buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record};
    buffers[1] = {static_cast<unsigned long>(data.size()), SECBUFFER_DATA, record + sizes_.cbHeader};
    buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes_.cbHeader + data.size()};
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(&context_, 0, &desc, 0);
    if (status != SEC_E_OK) {
        out.resize(start);
        return sspi_error(status);
    }
    out.resize(start + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return {};
}

error_code SchannelSession::close_notify(std::string& out) {
    if (!have_context_) return {};
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof(kind), SECBUFFER_TOKEN, &kind};
    SecBufferDesc control_desc{SECBUFFER_VERSION, 1, &control};
    SECURITY_STATUS status = ::ApplyControlToken(&context_, &control_desc);
    if (status != SEC_E_OK) return sspi_error(status);
    SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
    unsigned long attributes = 0;
    wchar_t* target = target_.empty() ? nullptr : target_.data();
    status = ::InitializeSecurityContextW(&credentials_, &context_, target, request_flags, 0, 0, nullptr, 0, nullptr,
                                          &out_desc, &attributes, nullptr);
    take_tokens(&out_buffer, 1, out);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_CONTEXT_EXPIRED)
        return sspi_error(status);
    return {};
}

PCCERT_CONTEXT SchannelSession::peer_certificate() const {
    if (!have_context_) return nullptr;
    PCCERT_CONTEXT certificate = nullptr;
    auto* context = const_cast<CtxtHandle*>(&context_);
    if (::QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK) return nullptr;
    return certificate;
}

}  // namespace tolvane::platform::windows

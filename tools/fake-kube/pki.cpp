/*
 * Builds a throwaway certificate authority with OpenSSL and issues certificates from it.
 * Pki::create makes a P-256 key for the CA and one for the server, self-signs the CA, then signs
 * the server certificate with the CA key. issue_client later signs fresh client certificates with
 * that same CA key, so it needs a Pki that create returned. make_cert does the work shared by
 * every certificate: serial, validity window, subject, issuer and extensions, then a SHA-256
 * signature. Failures come back as Result errors carrying OpenSSL's error text, while random_hex
 * aborts the process instead.
 */
#include "pki.hpp"

#include <cstdio>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace veltra::fake_kube {
namespace {

// Only the earliest queued OpenSSL error is read, and then the whole queue is emptied, so a stale
// error never leaks into the text of a later failure. With an empty queue the result is just
// `what`.
std::string openssl_error(const char* what) {
    std::string s = what;
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        s += ": ";
        s += buf;
    }
    ERR_clear_error();
    return s;
}

// An empty pointer means generation failed; every caller tests it and reports "key generation".
PkeyPtr make_key() {
    // P-256 keys are generated in microseconds, which keeps every test start fast.
    return PkeyPtr(EVP_EC_gen("P-256"));
}

// The string copies the memory BIO's buffer, so the BIO can be freed afterwards without touching
// `out`.
std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

// Null cipher and no passphrase callback, so the PEM holds the private key unencrypted, ready for
// a client to load.
std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

// The context names the issuer so that "keyid:always" and "hash" values can read the issuer's and
// the subject's keys. For a self-signed certificate the caller passes the certificate itself as
// issuer. The extension is freed whether or not adding it succeeded.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// The serial is written straight into the certificate's own serial field. The BIGNUM is freed on
// success and on failure alike.
bool set_random_serial(X509* cert) {
    BIGNUM* bn = BN_new();
    // 127 bits keeps the serial positive in DER, which strict verifiers insist on.
    bool ok = BN_rand(bn, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

struct Subject {
    std::string cn;
    std::string org;
};

// A null issuer means self-signed: the certificate becomes its own issuer name and extension
// context, and issuer_key must then be its own key. valid_days counts from now, so 365 puts
// notAfter 31,536,000 seconds ahead.
Result<X509Ptr> make_cert(EVP_PKEY* key, const Subject& subject, X509* issuer, EVP_PKEY* issuer_key,
                          long valid_days, const std::vector<std::pair<int, std::string>>& exts) {
    X509Ptr cert(X509_new());
    if (!cert) return fail(openssl_error("X509_new"));
    // The value 2 means X.509 v3, the version that can carry extensions.
    X509_set_version(cert.get(), 2);
    if (!set_random_serial(cert.get())) return fail(openssl_error("serial"));
    // Backdated an hour so that small clock differences never make the certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_days * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // With an empty organization the subject has only a CN, as for the CA and server certificates.
    if (!subject.org.empty()) {
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(subject.org.c_str()), -1, -1, 0);
    }
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(subject.cn.c_str()), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    for (const auto& [nid, value] : exts) {
        if (!add_ext(cert.get(), signer, nid, value.c_str()))
            return fail(openssl_error("certificate extension"));
    }
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return fail(openssl_error("X509_sign"));
    return cert;
}

}  // namespace

// n bytes become 2n lowercase hex digits, high nibble first, so a byte 0xA7 gives "a7". An n of 0
// yields an empty string.
std::string random_hex(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        // The generator failing means the process cannot make secrets at all.
        std::fputs("fake-kube: RAND_bytes failed\n", stderr);
        std::abort();
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The CA certificate must exist first: it is the server certificate's issuer, and its key
// identifier feeds the server's authority key identifier. Only the CA is also kept as PEM text.
// The server certificate and key stay OpenSSL objects, reached through server_cert and server_key.
Result<Pki> Pki::create() {
    Pki pki;
    pki.ca_key_ = make_key();
    pki.server_key_ = make_key();
    if (!pki.ca_key_ || !pki.server_key_) return fail(openssl_error("key generation"));

    auto ca = make_cert(pki.ca_key_.get(), {"fake-kube-ca", ""}, nullptr, pki.ca_key_.get(), 3650,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
    if (!ca) return std::unexpected(ca.error());
    pki.ca_cert_ = std::move(*ca);

    auto server =
        make_cert(pki.server_key_.get(), {"kube-apiserver", ""}, pki.ca_cert_.get(), pki.ca_key_.get(), 365,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature"},
                   {NID_ext_key_usage, "serverAuth"},
                   {NID_authority_key_identifier, "keyid:always"},
                   {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}});
    if (!server) return std::unexpected(server.error());
    pki.server_cert_ = std::move(*server);
    pki.ca_pem_ = to_pem(pki.ca_cert_.get());
    return pki;
}

// Each call makes a new key, so two calls with the same names give different certificates. The
// returned PEM is the only copy of that client key.
Result<CertAndKey> Pki::issue_client(const std::string& common_name, const std::string& organization) const {
    PkeyPtr key = make_key();
    if (!key) return fail(openssl_error("key generation"));
    auto cert = make_cert(key.get(), {common_name, organization}, ca_cert_.get(), ca_key_.get(), 365,
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "clientAuth"},
                           {NID_authority_key_identifier, "keyid:always"}});
    if (!cert) return std::unexpected(cert.error());
    return CertAndKey{to_pem(cert->get()), to_pem(key.get())};
}

}  // namespace veltra::fake_kube

/*
 * Validates PEM certificates and private keys with OpenSSL before they are handed to TLS. Each
 * check wraps its input in a memory BIO and parses it with a pass-phrase callback that never
 * supplies one. OpenSSL's thread-local error queue is turned into a fixed reason text that never
 * quotes the input. Every check clears that queue on entry, so errors left by earlier OpenSSL
 * calls on the thread cannot be mistaken for its own. The unique_ptr deleters free each BIO,
 * certificate and key on every return path.
 */
#include "platform/http/pem.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace veltra::http {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// BIO_new_mem_buf reads s in place, so the viewed bytes must outlive the BIO; a null result means
// allocation failed, and every caller checks for it.
BioPtr mem_bio(std::string_view s) {
    return BioPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size())));
}

// OpenSSL's reason for the last failure on this thread (fixed texts, never the input).
std::string ssl_reason() {
    // The most recent error decides the reason, and the whole queue is then cleared so the next
    // check starts empty. An empty queue means the parser never found anything to read.
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (!e) return "no PEM data found";
    const char* r = ERR_reason_error_string(e);
    return r ? r : "invalid PEM data";
}

// Refuses to prompt for a pass phrase: an encrypted key simply does not load.
int no_password(char*, int, int, void*) {
    // Returning 0 gives a pass phrase of length zero, so decrypting an encrypted key fails and the
    // read returns null instead of prompting.
    return 0;
}

}  // namespace

Result<void> check_certificate_pem(std::string_view pem) {
    ERR_clear_error();
    BioPtr bio = mem_bio(pem);
    if (!bio) return fail("out of memory");
    int count = 0;
    // Certificates are read one after another until a read fails; count records how many parsed.
    for (;;) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr));
        if (!cert) break;
        ++count;
    }
    // The last queued error tells why reading stopped. For example, two good certificates followed
    // by the end of the input give count 2 and PEM_R_NO_START_LINE, which is success. Two good
    // certificates followed by a truncated third give another reason, and the check fails.
    unsigned long e = ERR_peek_last_error();
    // Running out of input after the last certificate is the normal end.
    const bool no_more = e && ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
    if (e && !no_more) return fail("invalid PEM certificate: " + ssl_reason());
    ERR_clear_error();
    // Input with no certificate at all also stops with PEM_R_NO_START_LINE, so only the count
    // tells it apart from a normal end.
    if (count == 0) return fail("no PEM certificate found");
    return {};
}

Result<void> check_private_key_pem(std::string_view pem) {
    ERR_clear_error();
    BioPtr bio = mem_bio(pem);
    if (!bio) return fail("out of memory");
    // Only the first key is parsed; anything after it is not examined.
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_password, nullptr));
    if (!key) return fail("invalid PEM private key: " + ssl_reason());
    ERR_clear_error();
    return {};
}

Result<void> check_key_matches_certificate(std::string_view cert_pem, std::string_view key_pem) {
    ERR_clear_error();
    BioPtr cb = mem_bio(cert_pem), kb = mem_bio(key_pem);
    if (!cb || !kb) return fail("out of memory");
    // Only the first certificate, the leaf of a chain, is compared with the key.
    X509Ptr cert(PEM_read_bio_X509(cb.get(), nullptr, no_password, nullptr));
    PkeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, no_password, nullptr));
    // The queue is cleared before the verdict, so a failed parse here yields only a generic text
    // and nothing about the data.
    ERR_clear_error();
    if (!cert || !key) return fail("invalid PEM data");
    // A return of 1 means the key pairs with the certificate's public key; any other value,
    // including an internal error, counts as a mismatch.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return fail("the client certificate does not match the client key");
    }
    return {};
}

}  // namespace veltra::http

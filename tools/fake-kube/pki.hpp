#pragma once
// The fake cluster's own certificate authority, made fresh at every start so no key material is ever
// stored in the repository: one CA, one server certificate for 127.0.0.1/localhost, and client
// certificates signed on demand.

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/text/error.hpp"

namespace veltra::fake_kube {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct CertAndKey {
    std::string cert_pem;
    std::string key_pem;
};

class Pki {
  public:
    static Result<Pki> create();

    // A certificate for TLS client authentication; the API server maps CN to the user name and O to
    // its groups, as Kubernetes does.
    [[nodiscard]] Result<CertAndKey> issue_client(const std::string& common_name,
                                                  const std::string& organization) const;

    [[nodiscard]] const std::string& ca_pem() const { return ca_pem_; }
    [[nodiscard]] X509* ca_cert() const { return ca_cert_.get(); }
    [[nodiscard]] X509* server_cert() const { return server_cert_.get(); }
    [[nodiscard]] EVP_PKEY* server_key() const { return server_key_.get(); }

  private:
    PkeyPtr ca_key_;
    X509Ptr ca_cert_;
    PkeyPtr server_key_;
    X509Ptr server_cert_;
    std::string ca_pem_;
};

// Hex text of n random bytes from the OpenSSL generator (tokens, uids).
std::string random_hex(std::size_t n);

}  // namespace veltra::fake_kube

#pragma once
// Throwaway certificate authorities and certificates for the client tests, made with OpenSSL at
// run time, plus small helpers for temporary files.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pki.hpp"

namespace veltra::kube_test {

using fake_kube::PkeyPtr;
using fake_kube::X509Ptr;

struct Issued {
    PkeyPtr key;
    X509Ptr cert;
    std::string cert_pem;
    std::string key_pem;
};

inline std::string to_pem(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

inline std::string to_pem(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

inline void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// issuer == nullptr: a self-signed CA. san: "IP:127.0.0.1,DNS:localhost" or empty.
inline Issued issue(const std::string& cn, const Issued* issuer, const std::string& san = "",
                    bool client = false) {
    Issued out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    X509* c = out.cert.get();
    X509_set_version(c, 2);
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(c), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400L);
    X509_set_pubkey(c, out.key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    X509* signer_cert = issuer ? issuer->cert.get() : c;
    EVP_PKEY* signer_key = issuer ? issuer->key.get() : out.key.get();
    X509_set_issuer_name(c, X509_get_subject_name(signer_cert));
    if (!issuer) {
        add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(c, signer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(c, signer_cert, NID_ext_key_usage, client ? "clientAuth" : "serverAuth");
        if (!san.empty()) add_ext(c, signer_cert, NID_subject_alt_name, san);
    }
    X509_sign(c, signer_key, EVP_sha256());
    out.cert_pem = to_pem(c);
    out.key_pem = to_pem(out.key.get());
    return out;
}

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "veltra-kube-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // Writes text at rel (folders made as needed); returns the absolute path.
    std::string write(const std::string& rel, const std::string& text, bool executable = false) const {
        auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        {
            std::ofstream f(p, std::ios::binary | std::ios::trunc);
            f << text;
        }
        if (executable) ::chmod(p.c_str(), 0755);
        return p.string();
    }

  private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace veltra::kube_test

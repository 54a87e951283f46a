#pragma once
// Checks of PEM data before it is handed to TLS, so that a bad certificate or key is reported
// where it is configured rather than as a handshake failure. Messages never quote the data.

#include <string_view>

#include "platform/text/error.hpp"

namespace veltra::http {

// At least one certificate, and nothing that fails to parse.
Result<void> check_certificate_pem(std::string_view pem);
// One private key (any algorithm OpenSSL reads), unencrypted.
Result<void> check_private_key_pem(std::string_view pem);
// The first certificate of cert_pem belongs to key_pem.
Result<void> check_key_matches_certificate(std::string_view cert_pem, std::string_view key_pem);

}  // namespace veltra::http

#pragma once
// libssl, opened when the relay builds its first TLS context rather than at load: the daemon
// and the libraries that hold the relay start far more often than a relay listens, and libssl's
// relocations are part of every start. libcrypto stays linked (digests and keys need it
// everywhere). The function table is our own; the headers only give it its types. OpenSSL's
// control macros (SSL_CTX_set_mode and the like) expand to SSL_CTX_ctrl and SSL_ctrl, so the
// call sites spell those out through the table.

#include <openssl/ssl.h>

#include "foundation/result.h"

namespace jux::crypto {

inline constexpr const char* kTlsLibrary = "libssl.so.3";

#define JUX_TLS_FUNCTIONS(X)       \
  X(TLS_server_method)             \
  X(SSL_CTX_new)                   \
  X(SSL_CTX_free)                  \
  X(SSL_CTX_ctrl)                  \
  X(SSL_CTX_set_ciphersuites)      \
  X(SSL_CTX_set_cipher_list)       \
  X(SSL_CTX_get_ciphers)           \
  X(SSL_CIPHER_standard_name)      \
  X(SSL_CTX_set_cert_store)        \
  X(SSL_CTX_use_certificate)       \
  X(SSL_CTX_use_PrivateKey)        \
  X(SSL_CTX_check_private_key)     \
  X(SSL_CTX_set_alpn_select_cb)    \
  X(SSL_CTX_set_num_tickets)       \
  X(SSL_CTX_set_options)           \
  X(SSL_CTX_set_verify)            \
  X(SSL_CTX_set_cert_cb)           \
  X(SSL_CTX_set_ex_data)           \
  X(SSL_CTX_get_ex_data)           \
  X(SSL_new)                       \
  X(SSL_free)                      \
  X(SSL_ctrl)                      \
  X(SSL_set_fd)                    \
  X(SSL_get_fd)                    \
  X(SSL_accept)                    \
  X(SSL_read)                      \
  X(SSL_write)                     \
  X(SSL_get_error)                 \
  X(SSL_get0_alpn_selected)        \
  X(SSL_get_SSL_CTX)               \
  X(SSL_get_sigalgs)

struct TlsFunctions {
#define JUX_TLS_DECLARE(name) decltype(&::name) name = nullptr;
  JUX_TLS_FUNCTIONS(JUX_TLS_DECLARE)
#undef JUX_TLS_DECLARE
};

// Opens `library` and resolves every function of the table; why it could not otherwise. The
// library stays loaded for the rest of the process.
halvo::Result<TlsFunctions> open_tls_library(const char* library);

// The process's libssl (kTlsLibrary), opened once, on first call.
halvo::Result<const TlsFunctions*> tls_library();

// The opened table, for code that holds a TLS context or connection (which only exists once
// libssl is loaded); should it still be missing, the process stops saying which library it needs.
const TlsFunctions& tls();

}  // namespace jux::crypto

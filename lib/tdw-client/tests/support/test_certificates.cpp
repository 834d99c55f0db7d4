/*
 * Builds X.509 certificates with OpenSSL and returns them as PEM text. Each entry point generates
 * a fresh P-256 key, has make_cert fill in and sign a certificate for it, and encodes both with
 * pem_of. An authority is held only as its two PEM strings, so issuing parses them back before
 * signing.
 */
#include "support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tdw::test {
namespace {

// One deleter serves all three OpenSSL types: the pointer's type picks the overload, so a throw
// from check still frees what was already made.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context names issuer and subject because some values, such as "hash", are worked out from
// the certificate itself. X509_add_ext stores a copy, so the extension is freed here; -1 appends
// it.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `subject` holding `key`, signed by `issuer_key` under `issuer` (itself when
// none).
Cert make_cert(const std::string& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
               bool ca, const std::string& host) {
  // Shared by all calls, so certificates from the same issuer get different serial numbers within
  // a process.
  static long serial = 1;
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  // The field counts from zero: 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago until 24 hours ahead, which tolerates a slightly slow clock.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    bool ip = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
    add_extension(cert.get(), signer, NID_subject_alt_name, ((ip ? "IP:" : "DNS:") + host).c_str());
  }
  // Hashes the public key, so X509_set_pubkey must have run before.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The signature covers all the fields above, so signing comes last.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer; the returned string copies it before the BIO is
  // freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Read is the OpenSSL PEM reader matching T.
template <class T, auto Read>
std::unique_ptr<T, Free> read_pem(const std::string& pem) {
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<T, Free> out(Read(bio.get(), nullptr, nullptr, nullptr));
  check(out != nullptr, "reading back");
  return out;
}

}  // namespace

TestCa TestCa::create(const std::string& name) {
  Key key = new_key();
  Cert cert = make_cert(name, key.get(), nullptr, nullptr, true, "");
  return {pem_of(cert.get()), pem_of(key.get())};
}

CertAndKey TestCa::issue(const std::string& host) const {
  auto ca_cert = read_pem<X509, PEM_read_bio_X509>(cert_pem);
  auto ca_key = read_pem<EVP_PKEY, PEM_read_bio_PrivateKey>(key_pem);
  Key key = new_key();
  Cert cert = make_cert(host, key.get(), ca_cert.get(), ca_key.get(), false, host);
  return {pem_of(cert.get()), pem_of(key.get())};
}

CertAndKey self_signed(const std::string& host) {
  Key key = new_key();
  Cert cert = make_cert(host, key.get(), nullptr, nullptr, false, host);
  return {pem_of(cert.get()), pem_of(key.get())};
}

}  // namespace tdw::test

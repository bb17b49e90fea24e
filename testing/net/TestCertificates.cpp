/*
 * Builds two certificate authorities and four server certificates with OpenSSL and writes them as
 * PEM files for HTTPS tests. The constructor does all the work: it makes the keys, signs through
 * makeCert, then writes the files and keeps only their paths. trustUnderSystemRoot copies the CA
 * file from its path later, so the folder must still exist at that call.
 */
#include "testing/net/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/http/TrustSettings.h"
#include "platform/root/SystemRoot.h"

namespace lumora::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey() {
  Key k(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(k != nullptr, "key");
  return k;
}

// Builds the extension from OpenSSL's text form. The context carries the certificate and its
// issuer because values such as "hash" and "keyid:always" are computed from them.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext appends a copy (-1 means at the end), so ext still belongs to this function and
  // is freed next.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer null: self-signed.
Cert makeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              long fromDays, long toDays, long serial) {
  Cert c(X509_new(), X509_free);
  check(c != nullptr, "cert");
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Offsets in seconds from now: -1 and 30 days give a certificate valid since yesterday, -10 and
  // -1 one that ended a day ago.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), toDays * 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Lumora tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject must be complete before it is
  // copied as the issuer name.
  X509* signer = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
  // Order matters: the hash needs the public key set above, and a self-signed certificate's
  // authority identifier is taken from the subject identifier added just before.
  addExt(c.get(), signer, NID_subject_key_identifier, "hash");
  addExt(c.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    addExt(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExt(c.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(c.get(), signer, NID_ext_key_usage, "serverAuth");
    addExt(c.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  }
  // The signature covers everything set so far, so signing comes last. X509_sign returns the
  // signature's size, or 0 on failure.
  check(X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return c;
}

std::string writeCerts(const std::string& path, std::initializer_list<X509*> certs) {
  FILE* f = fopen(path.c_str(), "w");
  check(f != nullptr, "write");
  for (X509* c : certs) PEM_write_X509(f, c);
  fclose(f);
  return path;
}

}  // namespace

TestCertificates::TestCertificates(const std::string& dir) {
  Key caKey = newKey(), otherCaKey = newKey(), key = newKey();
  Cert ca = makeCert("Lumora Test CA", caKey.get(), nullptr, nullptr, true, -1, 30, 1);
  Cert otherCa = makeCert("Unknown Test CA", otherCaKey.get(), nullptr, nullptr, true, -1, 30, 2);
  Cert server = makeCert("127.0.0.1", key.get(), ca.get(), caKey.get(), false, -1, 30, 10);
  Cert expired = makeCert("127.0.0.1", key.get(), ca.get(), caKey.get(), false, -10, -1, 11);
  Cert self = makeCert("127.0.0.1", key.get(), nullptr, nullptr, false, -1, 30, 12);
  Cert unknown = makeCert("127.0.0.1", key.get(), otherCa.get(), otherCaKey.get(), false, -1, 30, 13);

  ca_ = writeCerts(dir + "/ca.pem", {ca.get()});
  server_ = writeCerts(dir + "/server.pem", {server.get()});
  expired_ = writeCerts(dir + "/expired.pem", {expired.get()});
  selfSigned_ = writeCerts(dir + "/selfsigned.pem", {self.get()});
  unknownIssuer_ = writeCerts(dir + "/unknown-issuer.pem", {unknown.get()});
  untrustedChain_ = writeCerts(dir + "/untrusted-chain.pem", {unknown.get(), otherCa.get()});
  key_ = dir + "/server-key.pem";
  FILE* f = fopen(key_.c_str(), "w");
  check(f != nullptr, "write key");
  // No cipher is given, so the key is stored unencrypted and a server can load it without a
  // passphrase. The CA keys are not written.
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
}

void TestCertificates::trustUnderSystemRoot() const {
  // Not Boost 1.74's copy, which fails between file systems of two kinds.
  namespace fs = std::filesystem;
  const fs::path target = platform::sysPath(platform::http::kTrustedCABundleFile);
  fs::create_directories(target.parent_path());
  fs::copy_file(ca_, target, fs::copy_options::overwrite_existing);
}

}  // namespace lumora::testing

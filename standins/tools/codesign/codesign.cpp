// codesign -s <identity.pem> [-f] <path>              sign
// codesign --verify [--verbose] [-R=<requirement>] <path>
// codesign -d -vv <path> (also -dvv)                  show the signature
//
// Signatures are CMS (PKCS #7) signatures, detached:
// - a file: its bytes, then the DER signature over them, then the
//   signature's length (8 bytes, little-endian) and the marker "LUMOSIG1";
// - a bundle (a folder): Contents/_CodeSignature/CodeResources lists the
//   SHA-256 of every file and the target of every link below the bundle
//   (sorted, _CodeSignature left out), and Contents/_CodeSignature/
//   CodeSignature holds the DER signature over that list.
// The identity file holds the private key, the signing certificate and any
// intermediate certificates, in PEM. The only requirement understood is
// "anchor trusted": the signer's chain ends at a certificate of the anchors
// folder under the system root (LUMORA_ROOT). Messages go to standard error.
// Exit status 0 on success, 1 for a missing, unsigned or modified file,
// 3 when the requirement is not satisfied.

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/pauses/Pauses.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace fs = std::filesystem;
namespace lp = lumora::platform;

namespace {

// The array also holds a terminating zero, so its length is 9. Code that compares or appends the
// marker passes kMarkerSize to leave that zero out of the file.
constexpr char kMarker[] = "LUMOSIG1";
constexpr size_t kMarkerSize = 8;
// Upper bound, 1,048,576 bytes, for the length field that signedParts reads from the end of a
// file.
constexpr uint64_t kMaxSignature = 1u << 20;

// The free function is part of the type, so the smart pointers below store no function pointer. F
// must return void, which is why Bio uses BIO_free_all: BIO_free returns int and would not fit.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtx = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
// For stacks that hold their own reference to each certificate: drops those references and then
// the stack itself.
struct CertStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using Certs = std::unique_ptr<STACK_OF(X509), CertStackFree>;
// A stack whose certificates belong to someone else.
struct StackFree {
  // Frees the array alone. CMS_get0_signers hands out certificates that the CMS structure still
  // owns, so releasing them here would free them twice.
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using CertRefs = std::unique_ptr<STACK_OF(X509), StackFree>;

bool readFile(const fs::path& path, std::string& out) {
  return lp::fileio::readFile(path.string(), out);
}

bool writeFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Writes the high half of a byte first: 0x4f gives '4', then 'f'. The digest becomes 64 lowercase
// characters, and the comparison in check depends on this exact spelling.
std::string sha256Hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// Follows links, so a link to a folder counts as a bundle. A missing path gives false and is then
// handled as a plain file, whose reading fails.
bool isBundle(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The list a bundle's signature covers.
bool bundleManifest(const fs::path& bundle, std::string& manifest) {
  std::vector<std::string> lines;
  std::error_code ec;
  // With an error code the walk does not throw. A failure ends the loop and is caught after it, so
  // a partly listed bundle yields no manifest.
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    // A purely textual step: fs::relative would resolve links and could name the target instead of
    // the link.
    const std::string rel = it->path().lexically_relative(bundle).generic_string();
    // The list cannot cover its own folder: writing CodeResources and CodeSignature would change
    // the very content that was signed, and the comparison in check would then fail.
    if (rel.rfind("Contents/_CodeSignature", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Looks at the entry itself. A link is recorded by the text of its target and not by the bytes
    // behind it, so pointing it elsewhere changes the manifest.
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      lines.push_back("link " + fs::read_symlink(it->path()).string() + "  " + rel);
    } else if (fs::is_regular_file(status)) {
      std::string data;
      if (!readFile(it->path(), data)) return false;
      lines.push_back(sha256Hex(data) + "  " + rel);
    }
  }
  if (ec) return false;
  // Folder listings come in no fixed order, so sign and check need a sort to arrive at the same
  // bytes. The key starts after the first double space: "link ../A  Contents/x" sorts as
  // "Contents/x". Both kinds of line contain that separator, so find succeeds.
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find("  ") + 2) < b.substr(b.find("  ") + 2);
  });
  manifest.clear();
  for (const auto& l : lines) manifest += l + "\n";
  return true;
}

// The signed bytes and the signature of `path`; false when it has none.
bool signedParts(const std::string& path, std::string& content, std::string& signature) {
  if (isBundle(path)) {
    const fs::path dir = fs::path(path) / "Contents/_CodeSignature";
    std::string stored;
    if (!readFile(dir / "CodeSignature", signature) || !readFile(dir / "CodeResources", stored))
      return false;
    content = stored;
    return true;
  }
  std::string data;
  // The size test comes first because the marker comparison, and the length read after it, count
  // back from the end. At least 16 bytes are needed: 8 for the length and 8 for the marker.
  if (!readFile(path, data) || data.size() < kMarkerSize + 8 ||
      data.compare(data.size() - kMarkerSize, kMarkerSize, kMarker) != 0)
    return false;
  uint64_t length = 0;
  std::memcpy(&length, data.data() + data.size() - kMarkerSize - 8, 8);
  // The length comes from the file and is checked before use. The last test keeps the subtraction
  // below from wrapping; a length that exactly fills the remaining bytes is accepted and leaves
  // empty content.
  if (length == 0 || length > kMaxSignature || length > data.size() - kMarkerSize - 8) return false;
  // For 1000 bytes of content and a 500-byte signature the file has 1516 bytes: 1516 - 8 - 8 - 500
  // = 1000, where the signature starts.
  const size_t sigStart = data.size() - kMarkerSize - 8 - static_cast<size_t>(length);
  signature = data.substr(sigStart, static_cast<size_t>(length));
  content = data.substr(0, sigStart);
  return true;
}

// The BIO reads `der` in place, without a copy, so the string must live through the call. The
// result is null when the bytes do not parse as CMS.
Cms parseSignature(const std::string& der) {
  Bio bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  return Cms(bio ? d2i_CMS_bio(bio.get(), nullptr) : nullptr);
}

// Collects the certificates of every file in the anchors folder that can be opened. A missing
// folder gives an empty store, with which check trusts no signer.
Store anchorStore() {
  Store store(X509_STORE_new());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(lp::sysPath(lp::files::kCodeSigningAnchors), ec)) {
    FILE* f = fopen(entry.path().c_str(), "r");
    if (!f) continue;
    // One file may hold several certificates. The loop ends when no further one can be read, which
    // leaves an entry in OpenSSL's error queue; hence the ERR_clear_error below.
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so the one from PEM_read_X509 still has to be released.
      X509_STORE_add_cert(store.get(), cert);
      X509_free(cert);
    }
    fclose(f);
  }
  ERR_clear_error();
  return store;
}

// Falls back to the whole subject on one line when the certificate has no common name. Either text
// is cut to fit the buffer, terminating zero included.
std::string commonName(X509* cert) {
  char buffer[512] = {0};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buffer,
                                sizeof buffer) > 0)
    return buffer;
  X509_NAME_oneline(X509_get_subject_name(cert), buffer, sizeof buffer);
  return buffer;
}

// The flags are reached in order: trusted implies intact, and intact implies signedAtAll. The
// authorities stay empty unless the signature is intact and has exactly one signer.
struct Checked {
  bool signedAtAll = false;
  bool intact = false;
  bool trusted = false;
  std::vector<std::string> authorities;  // signer first
  size_t signatureSize = 0;
};

// Runs the stages one after another and returns at the first that fails, leaving the later flags
// false. verify and display both work from this result; neither inspects the signature itself.
Checked check(const std::string& path) {
  Checked result;
  std::string content, signature;
  if (!signedParts(path, content, signature)) return result;
  result.signedAtAll = true;
  result.signatureSize = signature.size();
  if (isBundle(path)) {
    std::string manifest;
    // The signature covers just the stored list, so the bundle has to be listed afresh and
    // compared with it. An added, removed, renamed or changed file makes the two texts differ.
    if (!bundleManifest(path, manifest) || manifest != content) return result;
  }
  Cms cms = parseSignature(signature);
  if (!cms) return result;
  Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  Store empty(X509_STORE_new());
  // Checks the signature over the content but not who signed: the store is empty and the signer's
  // chain is skipped. That keeps "modified" apart from "not trusted". CMS_BINARY stops OpenSSL
  // from converting line ends and has to match the flag used in sign.
  if (CMS_verify(cms.get(), nullptr, empty.get(), data.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return result;
  result.intact = true;

  // Must follow a successful CMS_verify, which is what ties the signer entries to their
  // certificates.
  CertRefs signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return result;
  X509* signer = sk_X509_value(signers.get(), 0);
  // This call returns references that the caller must release, which includedOwner does. `ctx`
  // borrows both this stack and `anchors`; it is declared after them and is therefore destroyed
  // before them.
  STACK_OF(X509)* included = CMS_get1_certs(cms.get());
  Certs includedOwner(included);
  Store anchors = anchorStore();
  X509_STORE_set_purpose(anchors.get(), X509_PURPOSE_ANY);
  StoreCtx ctx(X509_STORE_CTX_new());
  if (ctx && X509_STORE_CTX_init(ctx.get(), anchors.get(), signer, included) == 1 &&
      X509_verify_cert(ctx.get()) == 1) {
    result.trusted = true;
    // The chain belongs to `ctx` and runs from the signer to the anchor. The names are copied out
    // while `ctx` is alive.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    for (int i = 0; i < sk_X509_num(chain); ++i)
      result.authorities.push_back(commonName(sk_X509_value(chain, i)));
  } else {
    // Not trusted: what the signature itself carries, signer first.
    X509* current = signer;
    // Climbs from certificate to issuer among those included. With signer A, intermediate B and
    // self-signed root R the list becomes A, B, R, and R ends the walk by being its own issuer.
    // The limit of 10 ends it when certificates name each other in a circle. These names are for
    // display and have no effect on `trusted`.
    for (int guard = 0; current && guard < 10; ++guard) {
      result.authorities.push_back(commonName(current));
      X509* next = nullptr;
      for (int i = 0; included && i < sk_X509_num(included); ++i) {
        X509* c = sk_X509_value(included, i);
        if (c != current && X509_check_issued(c, current) == X509_V_OK) next = c;
      }
      if (!next || X509_check_issued(current, current) == X509_V_OK) break;
      current = next;
    }
  }
  ERR_clear_error();
  return result;
}

int sign(const std::string& identity, const std::string& path) {
  FILE* f = fopen(identity.c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "%s: no identity found\n", identity.c_str());
    return 1;
  }
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  // The key and the certificates share one file in either order. The PEM readers skip blocks of
  // other kinds, so starting again finds certificates that stand before the key.
  rewind(f);
  std::vector<Cert> certs;
  while (X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr)) certs.emplace_back(c);
  fclose(f);
  ERR_clear_error();
  if (!key || certs.empty()) {
    std::fprintf(stderr, "%s: no identity found\n", identity.c_str());
    return 1;
  }
  std::string content;
  fs::path sigDir;
  // The signature folder can be created before the listing because bundleManifest leaves it out.
  // The list written to CodeResources is the same string that is signed below.
  if (isBundle(path)) {
    sigDir = fs::path(path) / "Contents/_CodeSignature";
    std::error_code ec;
    fs::create_directories(sigDir, ec);
    if (!bundleManifest(path, content) || !writeFile(sigDir / "CodeResources", content)) {
      std::fprintf(stderr, "%s: cannot list the bundle\n", path.c_str());
      return 1;
    }
  } else {
    std::string existing, signature;
    // For a file that already carries a signature, just the bytes before it are signed again. The
    // new signature thus replaces the old one instead of being stacked on top of it.
    if (signedParts(path, existing, signature)) content = existing;
    else if (!readFile(path, content)) {
      std::fprintf(stderr, "%s: No such file or directory\n", path.c_str());
      return 1;
    }
  }
  Certs extra(sk_X509_new_null());
  for (size_t i = 1; i < certs.size(); ++i) {
    // Both `certs` and `extra` release their certificates, so each one pushed needs a second
    // reference.
    X509_up_ref(certs[i].get());
    sk_X509_push(extra.get(), certs[i].get());
  }
  Bio data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  // The first certificate in the identity file is the signer and has to match the private key. The
  // others travel inside the signature, where check finds them for building the chain.
  // CMS_DETACHED leaves the content itself out.
  Cms cms(CMS_sign(certs[0].get(), key.get(), extra.get(), data.get(),
                   CMS_BINARY | CMS_DETACHED));
  Bio out(BIO_new(BIO_s_mem()));
  if (!cms || i2d_CMS_bio(out.get(), cms.get()) != 1) {
    std::fprintf(stderr, "%s: signing failed\n", path.c_str());
    return 1;
  }
  char* bytes = nullptr;
  // `bytes` points into memory owned by `out`; the string made from it is an independent copy.
  const long size = BIO_get_mem_data(out.get(), &bytes);
  const std::string der(bytes, static_cast<size_t>(size));
  bool written;
  // sigDir is set in the bundle branch alone, so it also tells the two layouts apart here.
  if (!sigDir.empty()) {
    written = writeFile(sigDir / "CodeSignature", der);
  } else {
    std::string signedFile = content + der;
    // The length is appended as it lies in memory, and signedParts copies it back the same way.
    // Length and marker are not covered by the signature.
    const uint64_t length = der.size();
    signedFile.append(reinterpret_cast<const char*>(&length), 8);
    signedFile.append(kMarker, kMarkerSize);
    written = writeFile(path, signedFile);
  }
  if (!written) {
    std::fprintf(stderr, "%s: cannot write the signature\n", path.c_str());
    return 1;
  }
  return 0;
}

// An unsupported requirement is refused before any checking. Status 3 is thus returned just for a
// signature that is valid but whose chain does not reach an anchor.
int verify(const std::string& path, const std::string& requirement) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    std::fprintf(stderr, "%s: No such file or directory\n", path.c_str());
    return 1;
  }
  if (!requirement.empty() && requirement != "anchor trusted") {
    std::fprintf(stderr, "%s: unsupported requirement: %s\n", path.c_str(), requirement.c_str());
    return 1;
  }
  const Checked c = check(path);
  if (!c.signedAtAll) {
    std::fprintf(stderr, "%s: code object is not signed at all\n", path.c_str());
    return 1;
  }
  if (!c.intact) {
    std::fprintf(stderr, "%s: invalid signature (code or signature have been modified)\n",
                 path.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s: valid on disk\n%s: satisfies its Designated Requirement\n",
               path.c_str(), path.c_str());
  // Without a requirement an intact signature is enough, whoever made it.
  if (requirement.empty()) return 0;
  if (!c.trusted) {
    std::fprintf(stderr, "%s: does not satisfy the explicit requirement\n", path.c_str());
    return 3;
  }
  std::fprintf(stderr, "%s: explicit requirement satisfied\n", path.c_str());
  return 0;
}

int display(const std::string& path) {
  const Checked c = check(path);
  if (!c.signedAtAll) {
    std::fprintf(stderr, "%s: code object is not signed at all\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "Executable=%s\nIdentifier=%s\nFormat=%s\n", path.c_str(),
               fs::path(path).filename().c_str(), isBundle(path) ? "bundle" : "generic");
  // Prints the signer first. For a trusted signature the last name is that of the anchor.
  for (const auto& a : c.authorities) std::fprintf(stderr, "Authority=%s\n", a.c_str());
  std::fprintf(stderr, "Signature size=%zu\n", c.signatureSize);
  return 0;
}

}  // namespace

// When several actions are given, signing comes before verifying and verifying before display; of
// several paths the last one counts. An option that needs a value but stands last falls through to
// the unknown-option error.
int main(int argc, char** argv) {
  // The outside world's time: the caller waits for this tool, the benchmark
  // of the roads counts it apart from the product's.
  const lumora::platform::pauses::Recorded inStandIn(lumora::platform::pauses::kInStandIn);
  std::string identity, requirement, path;
  bool doVerify = false, doDisplay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-s" || a == "--sign") && i + 1 < argc) identity = argv[++i];
    else if (a == "--verify") doVerify = true;
    else if (a.rfind("-R=", 0) == 0) requirement = a.substr(3);
    else if (a == "-R" && i + 1 < argc) requirement = argv[++i];
    else if (a == "-d" || a == "--display") doDisplay = true;
    else if (a == "-dvv" || a == "-dv") doDisplay = true;
    else if (a == "--verbose" || a == "-vv" || a == "-v" || a == "-f" || a == "--force") continue;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "codesign: unknown option %s\n", a.c_str());
      return 1;
    } else path = a;
  }
  if (path.empty()) {
    std::fprintf(stderr, "Usage: codesign -s identity | --verify | -d path\n");
    return 1;
  }
  // The force options need no handling: sign replaces an earlier signature with or without them.
  if (!identity.empty()) return sign(identity, path);
  if (doVerify) return verify(path, requirement);
  if (doDisplay) return display(path);
  std::fprintf(stderr, "codesign: nothing to do\n");
  return 1;
}

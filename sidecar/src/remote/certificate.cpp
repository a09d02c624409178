/*
 * Gives the listener a TLS context from a certificate and a key kept as two PEM files, making
 * whatever is absent or no longer fits. listener_tls gets the pair from kept_or_new, which reads
 * both files and returns them unchanged when usable accepts them. Otherwise make_certificate signs
 * a new certificate, with the kept key if that can still be parsed, and write_whole stores the
 * result before it is used. Failures travel upwards as the string of the variant, so callers test
 * for that alternative first.
 */
#include "remote/certificate.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include "http/tls.hpp"

namespace sidecar::remote {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so that each early return below
// releases its objects. Free has to return void, which is why Bio names BIO_free_all: BIO_free
// returns an int and would not match.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* value) const { Free(value); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

struct Pem {
  std::string certificate;
  std::string key;
};

// The reason OpenSSL gives for its last failure, with what was being done.
std::string openssl_failure(const std::string& doing) {
  // ERR_get_error takes the oldest entry of this thread's queue; the rest is dropped so that it
  // cannot turn up in a later message. A code of 0 means the failure left no entry.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return doing + " failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return doing + " failed: " + text;
}

// An empty file gives an empty string, not nullopt; it then fails to parse in usable and is
// replaced like a damaged one.
std::optional<std::string> read_kept(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written whole or not at all, with `mode` from the start, so the key is never readable by
// others even for a moment.
std::optional<std::string> write_whole(const std::filesystem::path& file, const std::string& data,
                                       mode_t mode) {
  auto temporary = file;
  temporary += ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return "cannot write " + temporary.string() + ": " + std::strerror(errno);
  // The mode given to open is cut by the umask and ignored when a leftover temporary file exists,
  // so it is set again before the first byte is written.
  bool written = ::fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (written && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file. errno is saved because close and unlink may change it.
  written = written && ::fsync(fd) == 0;
  int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    if (written) error = errno;
    ::unlink(temporary.c_str());
    return "cannot write " + file.string() + ": " + std::strerror(error);
  }
  return std::nullopt;
}

// The BIO reads the string's own bytes without a copy, so `text` must outlive it.
Bio memory_of(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string text_of(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Whether the kept certificate can serve on `address` for a while yet.
bool usable(const Pem& pem, const boost::asio::ip::address& address) {
  auto certificate_bio = memory_of(pem.certificate);
  auto key_bio = memory_of(pem.key);
  Certificate certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  bool fits = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1 &&
              X509_check_ip_asc(certificate.get(), address.to_string().c_str(), 0) == 1;
  std::time_t renewal =
      std::time(nullptr) +
      std::chrono::duration_cast<std::chrono::seconds>(kCertificateRenewal).count();
  // X509_cmp_time is positive only when the end lies after the renewal moment; a time it cannot
  // read gives 0 and counts as unfit. With 825 days of life and 30 of margin, a certificate is
  // replaced at the first start from day 795 on.
  fits = fits && X509_cmp_time(X509_get0_notAfter(certificate.get()), &renewal) > 0;
  // A kept file that does not parse is an expected case, so its errors must not stay queued for
  // openssl_failure to report.
  ERR_clear_error();
  return fits;
}

bool add_extension(X509* certificate, int nid, const std::string& value) {
  // The certificate is its own issuer, so it stands in both places. The value "hash" is computed
  // from its public key, which must be set before. X509_add_ext stores a copy, so the extension is
  // still freed here.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool random_serial(X509* certificate) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7F;  // a positive number
  Number number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

Key read_key(const std::string& pem) {
  auto bio = memory_of(pem);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

// A certificate for `address` with this key, or with a new one when there is none.
std::variant<Pem, std::string> make_certificate(const boost::asio::ip::address& address, Key key) {
  if (!key) key.reset(EVP_EC_gen("P-256"));
  if (!key) return openssl_failure("making the key");
  Certificate certificate(X509_new());
  if (!certificate) return openssl_failure("making the certificate");
  X509* cert = certificate.get();
  // The name belongs to the certificate and must not be freed. The steps below stop at the first
  // failure and their order matters: the issuer is copied from the finished subject, and the
  // signature comes last since it covers everything set before.
  X509_NAME* name = X509_get_subject_name(cert);
  auto days = std::chrono::duration_cast<std::chrono::days>(kCertificateLifetime).count();
  // An hour back, for a device whose clock is a little behind.
  bool made =
      X509_set_version(cert, X509_VERSION_3) == 1 && random_serial(cert) &&
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(days), 0, nullptr) != nullptr &&
      X509_set_pubkey(cert, key.get()) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Velmora remote access"),
                                 -1, -1, 0) == 1 &&
      X509_set_issuer_name(cert, name) == 1 &&
      add_extension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(cert, NID_key_usage, "critical,digitalSignature") &&
      add_extension(cert, NID_ext_key_usage, "serverAuth") &&
      add_extension(cert, NID_subject_key_identifier, "hash") &&
      add_extension(cert, NID_subject_alt_name, "IP:" + address.to_string()) &&
      X509_sign(cert, key.get(), EVP_sha256()) > 0;
  if (!made) return openssl_failure("making the certificate");

  Bio certificate_out(BIO_new(BIO_s_mem()));
  Bio key_out(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and its secrecy rests on the file's
  // mode.
  if (!certificate_out || !key_out || PEM_write_bio_X509(certificate_out.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1)
    return openssl_failure("writing the certificate");
  return Pem{text_of(certificate_out.get()), text_of(key_out.get())};
}

std::variant<Pem, std::string> kept_or_new(const std::filesystem::path& folder,
                                           const boost::asio::ip::address& address) {
  auto certificate = read_kept(folder / kCertificateFile);
  auto key = read_kept(folder / kKeyFile);
  if (key) ::chmod((folder / kKeyFile).c_str(), 0600);  // the user's alone, whatever befell it
  if (certificate && key) {
    Pem kept{*certificate, *key};
    if (usable(kept, address)) return kept;
  }
  // The key stays for the installation; only the certificate follows a new address or its end.
  Key kept_key = key ? read_key(*key) : Key();
  // Noted before kept_key is moved from. A key file that is absent or cannot be parsed leaves a
  // null key; make_certificate then generates one, and both files are written.
  bool new_key = !kept_key;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create " + folder.string() + ": " + ec.message();
  ::chmod(folder.c_str(), 0700);
  auto made = make_certificate(address, std::move(kept_key));
  if (auto* pem = std::get_if<Pem>(&made)) {
    // The key first: a certificate without its key is replaced at the next start.
    if (new_key) {
      if (auto failed = write_whole(folder / kKeyFile, pem->key, 0600)) return *failed;
    }
    if (auto failed = write_whole(folder / kCertificateFile, pem->certificate, 0644))
      return *failed;
  }
  return made;
}

}  // namespace

std::variant<std::shared_ptr<boost::asio::ssl::context>, std::string> listener_tls(
    const std::filesystem::path& folder, const boost::asio::ip::address& address) {
  auto pem = kept_or_new(folder, address);
  if (auto* reason = std::get_if<std::string>(&pem)) return *reason;
  auto& files = std::get<Pem>(pem);
  return http::server_context(files.certificate, files.key);
}

}  // namespace sidecar::remote

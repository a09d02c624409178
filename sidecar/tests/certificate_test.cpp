// The local listener's certificate: made once, kept with its key, and issued again with the
// same key when the machine's address changes.
#include "remote/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "support/sidecar_process.hpp"

namespace sidecar::remote {
namespace {

namespace ip = boost::asio::ip;

// A file that cannot be opened reads as an empty string instead of failing, so an equality check
// between two reads does not prove by itself that the file exists.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps only the permission bits, dropping the file type that st_mode also holds. A failed stat
// records a test failure and returns 0, because info starts zeroed.
unsigned mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 0777;
}

// The BIO reads straight from the string's memory, while the X509 it yields owns its decoded data.
// A temporary string may therefore be passed in. Text without a readable certificate gives a null
// pointer, so callers assert on the result before using it.
std::unique_ptr<X509, decltype(&X509_free)> certificate_in(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

TEST(ListenerCertificate, IsKeptAndFollowsTheAddressWithTheSameKey) {
  testing::TempFolder data;
  auto folder = data.path() / "remote";
  auto first = listener_tls(folder, ip::make_address("192.168.1.5"));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<boost::asio::ssl::context>>(first));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / kKeyFile), 0600u);
  std::string key = read(folder / kKeyFile);
  std::string certificate = read(folder / kCertificateFile);

  auto made = certificate_in(certificate);
  ASSERT_TRUE(made);
  // The check returns 1 for a match, 0 for none and a negative number on error, so the exact value
  // is compared rather than its truth.
  EXPECT_EQ(X509_check_ip_asc(made.get(), "192.168.1.5", 0), 1);
  EXPECT_EQ(X509_check_host(made.get(), "evil.example", 0, 0, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(made.get())), EVP_PKEY_EC);
  int days = 0;
  int seconds = 0;
  // The span comes back as whole days plus the seconds left over. A start one hour in the past
  // therefore leaves the days at the lifetime and shows up as 3600 seconds.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(made.get()),
                           X509_get0_notAfter(made.get())),
            1);
  EXPECT_EQ(days, kCertificateLifetime.count());
  EXPECT_EQ(seconds, 3600) << "valid from an hour back, for clocks behind";

  // The same address: nothing is made anew, and the key is made the user's alone again.
  ASSERT_EQ(::chmod((folder / kKeyFile).c_str(), 0644), 0);
  // The mode was just widened to 0644, so finding 0600 afterwards shows that this call tightened
  // it on an existing file.
  listener_tls(folder, ip::make_address("192.168.1.5"));
  EXPECT_EQ(mode_of(folder / kKeyFile), 0600u);
  EXPECT_EQ(read(folder / kCertificateFile), certificate);
  EXPECT_EQ(read(folder / kKeyFile), key);

  // Another address: a certificate for it, with the installation's key.
  auto moved = listener_tls(folder, ip::make_address("10.0.0.7"));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<boost::asio::ssl::context>>(moved));
  EXPECT_EQ(read(folder / kKeyFile), key);
  auto reissued = certificate_in(read(folder / kCertificateFile));
  ASSERT_TRUE(reissued);
  EXPECT_EQ(X509_check_ip_asc(reissued.get(), "10.0.0.7", 0), 1);
  // The old address must be gone, which shows that the new one replaced it and was not merely
  // added.
  EXPECT_EQ(X509_check_ip_asc(reissued.get(), "192.168.1.5", 0), 0);
  // Here made is still the first certificate, held in memory, so it can be compared although its
  // file has been overwritten.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(reissued.get()), X509_get0_pubkey(made.get())), 1);
}

}  // namespace
}  // namespace sidecar::remote

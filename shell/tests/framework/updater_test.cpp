/*
 * Checks the update path from manifest to installed program: signature files are made with
 * libsodium, then verified, and the updater plugin is driven through the bridge with an in-memory
 * fetch. In the plugin tests, offer() stores a manifest and a package, check returns a resource id
 * for a newer release, and that id is passed to the download and install commands. The program
 * file must stay as it was unless the signature matches the configured key.
 */
#include "framework/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "config/app_config.hpp"
#include "framework/desktop.hpp"
#include "framework/main_thread.hpp"
#include "framework/plugins/minisign.hpp"
#include "support/bridge_call.hpp"
#include "support/temp_dir.hpp"

namespace velmora::fw::plugins {
namespace {

// The encoded length that libsodium reports counts the closing zero byte, which the resize cuts
// off again. For 3 input bytes that is 5, and 4 characters remain.
std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string base64(const std::string& text) {
  return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A key pair made for the test, and signature files written the way the signing tool does.
struct Signer {
  std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
  std::uint8_t key_id[8];

  // libsodium must be initialised before keys are made; sodium_init returns 1 when that was done
  // earlier, so a result from 0 up is fine. The random key id makes two signers differ in id as
  // well as key.
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
    randombytes_buf(key_id, sizeof(key_id));
  }

  // The 42 bytes are the two letters Ed, 8 bytes of key id and 32 of public key, hence the offsets
  // 2 and 10.
  std::string public_key_file() const {
    std::uint8_t blob[42] = {'E', 'd'};
    std::copy(key_id, key_id + 8, blob + 2);
    std::copy(public_key, public_key + 32, blob + 10);
    return "untrusted comment: minisign public key\n" + base64(blob, sizeof(blob)) + "\n";
  }

  // Makes a signature file of four lines: a comment, the 74-byte blob (2 letters, 8 bytes of key
  // id, 64 of signature), the trusted comment, and a second signature. The second letter, D or d,
  // tells the verifier whether the package was hashed first.
  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& comment = "timestamp:1 file:velmora") const {
    std::uint8_t blob[74] = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    std::copy(key_id, key_id + 8, blob + 2);
    std::vector<std::uint8_t> message(data.begin(), data.end());
    // The signature then covers the 64-byte BLAKE2b hash of the data in place of the data itself.
    if (prehashed) {
      message.resize(crypto_generichash_BYTES_MAX);
      crypto_generichash(message.data(), message.size(),
                         reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr,
                         0);
    }
    crypto_sign_detached(blob + 10, nullptr, message.data(), message.size(), secret_key);
    // The second signature covers the first one followed by the trusted comment, so that neither
    // can be changed or exchanged alone.
    std::vector<std::uint8_t> global_message(blob + 10, blob + 74);
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    std::uint8_t global[64];
    crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), secret_key);
    return "untrusted comment: signature\n" + base64(blob, sizeof(blob)) +
           "\ntrusted comment: " + comment + "\n" + base64(global, sizeof(global)) + "\n";
  }
};

TEST(Minisign, VerifiesPackagesSignedWithTheConfiguredKey) {
  Signer signer;
  auto key = MinisignPublicKey::parse(base64(signer.public_key_file()));
  ASSERT_TRUE(key) << key.error().message;
  const std::string package = "the new program";
  for (bool prehashed : {true, false}) {
    auto signature = signer.sign(package, prehashed);
    EXPECT_TRUE(minisign_verify(*key, signature, package)) << prehashed;
    // The signature file is accepted as it stands or encoded in base64 as a whole, which is how
    // offer() puts it in a manifest.
    EXPECT_TRUE(minisign_verify(*key, base64(signature), package)) << prehashed;
    EXPECT_FALSE(minisign_verify(*key, signature, package + "!")) << prehashed;
  }
}

TEST(Minisign, RefusesOtherKeysAndAlteredSignatures) {
  Signer signer, stranger;
  auto key = MinisignPublicKey::parse(signer.public_key_file()).value();
  const std::string package = "payload";
  auto foreign = minisign_verify(key, stranger.sign(package), package);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "the update was signed with another key");

  // Same key id, other key: the signature itself fails.
  std::copy(signer.key_id, signer.key_id + 8, stranger.key_id);
  EXPECT_FALSE(minisign_verify(key, stranger.sign(package), package));

  auto signature = signer.sign(package);
  auto altered = signature;
  // The signature over the package still fits; it is the signature over the trusted comment that
  // no longer does.
  altered.replace(altered.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(minisign_verify(key, altered, package));
  EXPECT_FALSE(minisign_verify(key, "untrusted comment: x\nAAAA\n", package));
  EXPECT_FALSE(minisign_verify(key, "", package));
}

TEST(Minisign, TheBuiltInKeyIsAMinisignKey) {
  auto settings = UpdaterSettings::from_json(config::plugin_settings()["updater"]);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(MinisignPublicKey::parse(settings->pubkey)) << settings->pubkey;
  EXPECT_FALSE(MinisignPublicKey::parse("not a key"));
}

// read_manifest has three outcomes: an error for an unusable manifest, an empty value when the
// release is not newer, and the release itself. Hence the double check, first of the result and
// then of what it holds.
TEST(ReleaseManifest, OffersOnlyNewerReleasesWithAPackageAndSignature) {
  SemVer current = SemVer::parse("4.0.4").value();
  auto manifest = [](std::string version) {
    return nlohmann::json{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", "https://u.example/p"}, {"signature", "sig"}}}}}};
  };
  // A leading v is accepted here and dropped, although SemVer::parse refuses it.
  auto newer = read_manifest(manifest("v4.1.0"), current, "linux-x86_64");
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "4.1.0");
  EXPECT_EQ((*newer)->url, "https://u.example/p");
  EXPECT_EQ((*newer)->notes, "Fixes");
  // 4.0.4-beta.1 counts as older than 4.0.4, because a pre-release comes before its release.
  for (auto version : {"4.0.4", "4.0.3", "4.0.4-beta.1", "3.9.9"}) {
    auto same = read_manifest(manifest(version), current, "linux-x86_64");
    ASSERT_TRUE(same) << version;
    EXPECT_FALSE(*same) << version;
  }
  // The release is newer, but the manifest has no package for this platform, which is an error and
  // not an empty answer.
  EXPECT_FALSE(read_manifest(manifest("4.1.0"), current, "windows-x86_64"));
  EXPECT_FALSE(read_manifest(manifest("four"), current, "linux-x86_64"));
  EXPECT_FALSE(
      read_manifest({{"version", "5.0.0"}, {"url", "https://x"}}, current, "linux-x86_64"));
  EXPECT_FALSE(read_manifest(nlohmann::json::array(), current, "linux-x86_64"));
}

TEST(Updater, FetchesOverHttpsOnly) {
  for (auto url : {"http://127.0.0.1:9/v4/latest-desktop.json", "file:///etc/hostname",
                   "ftp://example.org/x"}) {
    auto fetched = https_get(url);
    ASSERT_FALSE(fetched) << url;
    EXPECT_EQ(fetched.error().message.rfind("updates are fetched over HTTPS only", 0), 0u) << url;
  }
}

TEST(Updater, InstallsAtomicallyAsAnExecutable) {
  testing::TempDir dir;
  auto target = dir / "Velmora";
  testing::write_file(target, "old");
  ASSERT_TRUE(install_package(target, "new"));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
}

// The plugin as the page calls it, with packages served from memory in place of HTTPS.
class UpdaterFlow : public ::testing::Test {
 protected:
  testing::TempDir home;
  // Declared after home, whose path it uses, and before the app, so that the variable is set when
  // the app is created.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  AppHandle app = App::create({"Velmora", "com.velmora.center", "4.0.4"}, 2);
  std::shared_ptr<Desktop> desktop;
  Signer signer;
  std::map<std::string, std::string> served;
  std::vector<std::string> fetched;
  std::filesystem::path program = home / "Velmora";

  void SetUp() override {
    mark_main_thread();
    testing::write_file(program, "old program");
    UpdaterSettings settings;
    settings.endpoints = {"https://updates.example/latest.json"};
    settings.pubkey = base64(signer.public_key_file());
    settings.install_path = program;
    // The lambda captures the fixture, so served can change between calls and the plugin sees the
    // new content. A URL that is not in served fails like a missing page.
    settings.fetch = [this](const std::string& url,
                            const FetchProgress& progress) -> Result<std::string> {
      fetched.push_back(url);
      auto found = served.find(url);
      if (found == served.end()) return fail("fetching " + url + " failed: 404");
      if (progress.started) progress.started(found->second.size());
      if (progress.chunk) progress.chunk(found->second.size());
      return found->second;
    };
    desktop =
        std::make_shared<Desktop>(app, config::build_app_context(config::make_asset_provider({})));
    desktop->add_plugin(make_updater_plugin(std::move(settings)));
  }

  void offer(const std::string& version, const std::string& package, const std::string& signature) {
    served["https://updates.example/latest.json"] = nlohmann::json{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "https://updates.example/Velmora"},
            {"signature", base64(signature)}}}}}}.dump();
    served["https://updates.example/Velmora"] = package;
  }

  // Sends a plugin command over the bridge under the label main. A call without payload has a null
  // default, which is sent as an empty object.
  nlohmann::json call(const std::string& command, const nlohmann::json& payload = {}) {
    nlohmann::json message = {{"cmd", "plugin:updater|" + command},
                              {"payload", payload.is_null() ? nlohmann::json::object() : payload}};
    return testing::call_bridge(*desktop, "main", message.dump());
  }
};

TEST_F(UpdaterFlow, InstallsAVerifiedPackageOverTheProgram) {
  offer("4.1.0", "new program", signer.sign("new program"));
  auto checked = call("check");
  ASSERT_EQ(checked["ok"], true) << checked;
  EXPECT_EQ(checked["value"]["version"], "4.1.0");
  EXPECT_EQ(checked["value"]["currentVersion"], "4.0.4");
  EXPECT_EQ(checked["value"]["body"], "Fixes");
  auto rid = checked["value"]["rid"];

  // check alone gives an id but no package, so install has nothing to work with yet.
  EXPECT_EQ(call("install", {{"rid", rid}})["error"],
            "the update has not been downloaded and verified");
  EXPECT_EQ(call("download_and_install", {{"rid", rid}}),
            nlohmann::json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(testing::read_file(program), "new program");
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://updates.example/latest.json",
                                               "https://updates.example/Velmora"}));
}

TEST_F(UpdaterFlow, InstallsNothingWhoseSignatureFails) {
  Signer stranger;
  // Three ways to fail: changed bytes under a good signature, the right bytes signed with another
  // key, and text that is no signature at all.
  for (auto [package, signature] : std::vector<std::pair<std::string, std::string>>{
           {"tampered program", signer.sign("new program")},
           {"new program", stranger.sign("new program")},
           {"new program", "not a signature"}}) {
    offer("4.1.0", package, signature);
    // check succeeds for each of these, as the signature is not verified until the download.
    auto checked = call("check");
    ASSERT_EQ(checked["ok"], true) << checked;
    auto rid = checked["value"]["rid"];
    EXPECT_EQ(call("download_and_install", {{"rid", rid}})["ok"], false) << package;
    EXPECT_EQ(call("download", {{"rid", rid}})["ok"], false) << package;
    EXPECT_EQ(call("install", {{"rid", rid}})["error"],
              "the update has not been downloaded and verified");
    EXPECT_EQ(testing::read_file(program), "old program");
  }
}

TEST_F(UpdaterFlow, CurrentReleasesAndUnknownIdsOfferNothing) {
  offer("4.0.4", "same program", signer.sign("same program"));
  EXPECT_EQ(call("check"), nlohmann::json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(call("install", {{"rid", 99}})["error"], "resource id 99 is invalid");
  EXPECT_EQ(call("download")["error"], "invalid args `rid` for command `download`");
  // With nothing served, the fetch fails and its message must reach the page unchanged.
  served.clear();
  auto failed = call("check");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "fetching https://updates.example/latest.json failed: 404");
  EXPECT_EQ(testing::read_file(program), "old program");
}

}  // namespace
}  // namespace velmora::fw::plugins

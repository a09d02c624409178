// A test fixture around one running sidecar with its own data folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/fake_provider.hpp"
#include "support/http_client.hpp"
#include "support/sidecar_process.hpp"

namespace sidecar::testing {

class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(SidecarProcess::Options options = {}) {
    options.data_home = data_.path();
    // The configuration file is this test's own, never the user's.
    options.env.try_emplace("XDG_CONFIG_HOME", (data_.path() / "config").string());
    sidecar_ = std::make_unique<SidecarProcess>(std::move(options));
    ASSERT_TRUE(sidecar_->wait_healthy()) << sidecar_->all_stderr();
    client_ = std::make_unique<HttpClient>(sidecar_->base_url(), "velmora", sidecar_->password());
  }

  void restart() {
    client_.reset();
    EXPECT_EQ(sidecar_->stop(), 0);
    start();
  }

  HttpClient& api() { return *client_; }

  // A folder of this test's own that sessions can be made in (sessions need an existing one).
  std::string folder(const std::string& name = "project") {
    auto path = projects_.path() / name;
    std::filesystem::create_directories(path);
    return std::filesystem::canonical(path).string();
  }

  // A session in `directory`, by default the folder "project".
  json create_session(const std::string& title = "", const std::string& directory = "") {
    json body = title.empty() ? json::object() : json{{"title", title}};
    auto response = api().post(
        "/session", body, {"x-velmora-directory: " + (directory.empty() ? folder() : directory)});
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json();
  }

  // Saves one provider's options the way the providers section does: the whole map goes
  // back, the others as they were read (keys masked).
  void connect_provider(const std::string& id, const std::string& base_url,
                        const std::string& key) {
    json options = json::object();
    if (!base_url.empty()) options["baseURL"] = base_url;
    if (!key.empty()) options["apiKey"] = key;
    json map = api().get("/config").body_json().value("provider", json::object());
    map[id] = {{"options", options}};
    auto response = api().patch("/config", {{"provider", map}});
    ASSERT_EQ(response.status, 200) << response.body;
  }

  std::unique_ptr<StreamCall> prompt(const std::string& session_id, const json& body) {
    return std::make_unique<StreamCall>(
        sidecar_->base_url() + "/session/" + session_id + "/message", "velmora",
        sidecar_->password(), body, Headers{"x-velmora-directory: " + folder()});
  }

  static json text_prompt(const std::string& text, const std::string& provider = "",
                          const std::string& model = "") {
    json body = {{"agent", "build"}, {"parts", {{{"type", "text"}, {"text", text}}}}};
    if (!provider.empty()) body["model"] = {{"providerID", provider}, {"modelID", model}};
    return body;
  }

  json messages(const std::string& session_id) {
    auto response = api().get("/session/" + session_id + "/message");
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body_json();
  }

  TempFolder data_;
  TempFolder projects_;
  std::unique_ptr<SidecarProcess> sidecar_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace sidecar::testing

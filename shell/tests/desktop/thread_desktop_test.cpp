// The conversation thread inside the real shell: a prompt typed into the page's composer goes
// through the real sidecar to a fake model provider, and its reply streams back into the thread.
#include <gtest/gtest.h>

#include "support/desktop_shell.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopShellThread : public ::testing::Test {
 protected:
  TempDir root;
  Environment environment = desktop_environment(root.path());
  sidecar::testing::FakeProvider provider;
  std::optional<WebDriver> driver;

  void SetUp() override {
    if (!fs::exists(shell_binary())) GTEST_SKIP() << "the shell is not built";
    fs::create_directories(root / "home");
  }

  void TearDown() override {
    driver.reset();
    end_processes_with(home_marker(root.path()));
  }

  bool page_shows(const std::string& condition) {
    return wait_until([&] { return driver->run("return " + condition + ";") == json(true); },
                      kLimit);
  }
};

TEST_F(DesktopShellThread, APromptStreamsTheProvidersReplyThroughTheRealSidecar) {
  // Pieces far enough apart that the page shows the reply while it grows.
  provider.reply_with({200, "text/event-stream",
                       sidecar::testing::openai_stream({"Hello ", "from the ", "**desktop**."}),
                       std::chrono::milliseconds(400), false});
  driver.emplace(shell_binary(), std::vector<std::string>{"--automation"}, environment,
                 root.path());
  ASSERT_TRUE(driver->switch_to_page(std::string(kMainPage), true));
  ASSERT_TRUE(page_shows("document.getElementById('main-layout') !== null"));

  // The sidecar the shell started is pointed at the fake provider, with the shell's connection.
  // The fake answers its model listing with the chat stream, so the model is named here.
  json patch = {{"provider",
                 {{"openai",
                   {{"options", {{"baseURL", provider.base_url()}, {"apiKey", "k"}}},
                    {"models", {{"fake-model", {{"name", "Fake model"}}}}}}}}}};
  auto status = driver->run(R"(
    const config = await window.__VELMORA_INTERNALS__.invoke("get_server_config", {});
    const response = await fetch(config.serverURL + "/config", {
      method: "PATCH",
      headers: {
        Authorization: "Basic " + btoa(config.username + ":" + config.password),
        "Content-Type": "application/json",
      },
      body: )" + json(patch.dump()).dump() +
                            R"(,
    });
    return response.status;)");
  ASSERT_EQ(status, json(200)) << status;

  driver->run(R"(
    window.dispatchEvent(new CustomEvent("menu-trigger", {detail: "session.new"}));
    return null;)");
  ASSERT_TRUE(page_shows(
      R"(document.querySelector('select[title="Select model"]:not([disabled])') !== null)"));

  // Every text the streaming row shows is kept, then the prompt is typed and sent.
  driver->run(R"(
    window.__seen = [];
    new MutationObserver(() => {
      const text = document.querySelector("[data-component=streaming-row]")?.textContent;
      if (text && window.__seen.at(-1) !== text) window.__seen.push(text);
    }).observe(document, {childList: true, subtree: true, characterData: true});
    const input = document.querySelector("[data-component=prompt-input]");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(input, "Hi desktop");
    input.dispatchEvent(new Event("input", {bubbles: true}));
    return null;)");
  ASSERT_TRUE(
      page_shows(R"js(!document.querySelector('button[title="Send (Enter)"]').disabled)js"));
  driver->run(
      R"js(document.querySelector('button[title="Send (Enter)"]').click(); return null;)js");

  const std::string reply =
      R"(document.querySelector('[data-component=message-row][data-role=assistant] [data-component=bubble]'))";
  ASSERT_TRUE(page_shows(reply + "?.textContent === 'Hello from the desktop.'"));
  EXPECT_EQ(driver->run("return " + reply + ".querySelector('strong')?.textContent;"),
            json("desktop"));
  EXPECT_EQ(driver->run("return document.querySelector('[data-component=streaming-row]');"),
            json(nullptr));
  auto seen = driver->run("return window.__seen;");
  ASSERT_TRUE(seen.is_array() && !seen.empty()) << seen;
  EXPECT_EQ(seen.front().get<std::string>().find("desktop"), std::string::npos)
      << "the reply showed only once it was complete: " << seen;
  EXPECT_EQ(driver->run(
                "return [...document.querySelectorAll('[data-role=user] [data-component=bubble]')]"
                ".map((bubble) => bubble.textContent);"),
            json::array({"Hi desktop"}));

  bool asked = false;
  for (const auto& request : provider.requests()) {
    json body = request.body_json();
    if (request.target.ends_with("/chat/completions") && body.is_object() &&
        body.dump().find("Hi desktop") != std::string::npos) {
      asked = true;
    }
  }
  EXPECT_TRUE(asked) << "the provider never saw the prompt";
}

}  // namespace
}  // namespace velmora::testing

// A refusal inside the real shell: WebKitGTK hands the sidecar's reason phrase to the page as
// the response's status text, so the schedule form's toast says what was wrong with the cron.
#include <gtest/gtest.h>

#include "support/desktop_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopShellRefusal : public DesktopPageTest {};

TEST_F(DesktopShellRefusal, TheScheduleFormShowsWhyTheSidecarRefusedTheCron) {
  ASSERT_TRUE(open_main_page());

  driver->run(R"js(
    const tab = (name) => [...document.querySelectorAll("[role=tab]")]
      .find((element) => element.textContent.trim() === name);
    tab("Agent").click();
    return null;)js");
  ASSERT_TRUE(page_shows(R"js([...document.querySelectorAll("[role=tab]")]
      .some((element) => element.textContent.trim() === "Schedules"))js"));
  // The sub-tabs switch on a pressed mouse button, as a user's click begins.
  driver->run(R"js(
    const schedules = [...document.querySelectorAll("[role=tab]")]
      .find((element) => element.textContent.trim() === "Schedules");
    schedules.dispatchEvent(new MouseEvent("mousedown", {bubbles: true, button: 0}));
    return null;)js");
  ASSERT_TRUE(page_shows(
      R"js(document.querySelector('input[placeholder^="Cron expression"]') !== null)js"));
  driver->run(R"js(
    const type = (selector, text) => {
      const input = document.querySelector(selector);
      const prototype = Object.getPrototypeOf(input);
      Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, text);
      input.dispatchEvent(new Event("input", {bubbles: true}));
    };
    type('[placeholder^="Cron expression"]', "61 * * * *");
    type('[placeholder^="Description"]', "Hourly digest");
    return null;)js");
  const std::string add =
      R"js([...document.querySelectorAll("button")].find((button) => button.textContent.trim() === "Add"))js";
  ASSERT_TRUE(page_shows(add + " && !" + add + ".disabled"));
  driver->run(add + ".click(); return null;");

  const std::string expected =
      "Error: Sidecar 400: Invalid cron expression: minute: 61 is out of range 0-59 for "
      "/agent/schedule";
  EXPECT_TRUE(page_shows(R"js([...document.querySelectorAll("[data-sonner-toast]")]
      .some((toast) => toast.textContent.includes()js" +
                         json(expected).dump() + "))"))
      << driver->run(R"js(return [...document.querySelectorAll("[data-sonner-toast]")]
          .map((toast) => toast.textContent);)js");
}

}  // namespace
}  // namespace velmora::testing

// A sidecar fixture for the agent task family: polling the task routes until a state is
// reached, and writing the configuration file that watchers and hosts come from.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {

class Tasks : public SidecarTest {
 protected:
  // Polls `read` until `done` holds for its answer; the last answer.
  json wait_until(const std::function<json()>& read, const std::function<bool(const json&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    json last = read();
    while (!done(last) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      last = read();
    }
    return last;
  }

  json task_list() { return api().get("/agent/tasks").body_json(); }

  json wait_task_end(const std::string& id) {
    return wait_until([&] { return api().get("/agent/task/" + id).body_json(); },
                      [](const json& task) {
                        return task.value("status", "") == "completed" ||
                               task.value("status", "") == "failed";
                      });
  }

  void write_config(const json& document) {
    std::filesystem::create_directories(data_.path() / "config" / "velmora");
    std::ofstream(data_.path() / "config" / "velmora" / "velmora.json") << document.dump(2);
  }
};

}  // namespace sidecar::testing

// A desktop portal on the test's session bus whose file chooser answers at once with a folder
// the test chose, so that a desktop test can pick a folder in the real shell (which asks the
// portal when GTK_USE_PORTAL=1). It also answers GLib's proxy and network questions, which go
// to the portal too then. It serves its own thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// GLib's types under GLib's own names, whose headers stay out of the tests that include this one.
using GMainContext = struct _GMainContext;  // NOLINT(bugprone-reserved-identifier): GLib's name
using GMainLoop = struct _GMainLoop;        // NOLINT(bugprone-reserved-identifier): GLib's name

namespace velmora::testing {

class FakePortal {
 public:
  explicit FakePortal(std::string picked_folder);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // False when the portal's name could not be had on the session bus.
  bool ready() const { return ready_; }
  // The file chooser's calls so far ("FileChooser.OpenFile", " directory" when for a folder).
  std::vector<std::string> calls();

  // For the D-Bus callbacks.
  void record(std::string call);
  const std::string& picked() const { return picked_; }

 private:
  void serve();

  std::string picked_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ready_ = false;
  std::vector<std::string> calls_;
};

}  // namespace velmora::testing

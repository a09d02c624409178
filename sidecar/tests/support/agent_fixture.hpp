// A fixture for the agent engine's tests: a real temporary project beside a folder outside
// it, a fake provider, and helpers for the streamed reply and its stored tool parts.
#pragma once

#include <filesystem>
#include <fstream>

#include "support/sidecar_test.hpp"

namespace sidecar::testing {

namespace fs = std::filesystem;

// Lets one test body run against either provider: connect() and body() take the names from here,
// and the two function pointers turn scripted calls or pieces of text into a list of strings.
struct Protocol {
  const char* provider;
  const char* model;
  std::vector<std::string> (*tools)(const std::vector<ScriptedCall>&, const std::string&);
  std::vector<std::string> (*text)(const std::vector<std::string>&, int, int);
};

inline const Protocol kOpenAi{"openai", "gpt-4o", openai_tool_stream, openai_stream};
inline const Protocol kAnthropic{"anthropic", "claude-sonnet-4-5", anthropic_tool_stream,
                                 anthropic_stream};

// Parent folders are made first because ofstream does not create them. The stream is a temporary,
// so the file is flushed and closed before the function returns; binary mode keeps line ends as
// given.
inline void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Agent : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    // canonical() needs a path that exists, so it resolves the temporary folder and the names are
    // appended afterwards. write_text() below creates the outside folder.
    project_ = fs::canonical(folder_.path()) / "project";
    outside_ = fs::canonical(folder_.path()) / "outside";
    fs::create_directories(project_);
    write_text(outside_ / "secret.txt", "keep me");
  }

  std::string project_session() { return create_session("Agent", project_.string())["id"]; }

  void connect(const Protocol& protocol) {
    connect_provider(protocol.provider, provider_.base_url(), "sk-test-agent-key-000000");
  }

  static json body(const Protocol& protocol, const std::string& text,
                   const std::string& mode = "build") {
    json out = text_prompt(text, protocol.provider, protocol.model);
    out["agent"] = mode;
    return out;
  }

  std::string run(const std::string& session, const json& prompt_body) {
    auto stream = prompt(session, prompt_body);
    // EXPECT is used since ASSERT cannot return from a function with a result; the body comes back
    // even after a failure.
    EXPECT_TRUE(stream->wait_end());
    EXPECT_EQ(stream->status(), 200) << stream->body();
    return stream->body();
  }

  static std::vector<json> of_type(const std::string& body, const std::string& type) {
    std::vector<json> out;
    for (auto& line : data_lines(body)) {
      // A line without a "type" counts as "" and is left out.
      if (line.value("type", "") == type) out.push_back(std::move(line));
    }
    return out;
  }

  static std::vector<json> tool_parts(const json& message) {
    std::vector<json> out;
    // The const operator[] does not check for a missing key, so the message needs "parts" and each
    // part a "type".
    for (const auto& part : message["parts"]) {
      if (part["type"] == "tool") out.push_back(part);
    }
    return out;
  }

  // Members go in reverse order, so the provider is destroyed before the folder.
  TempFolder folder_;
  fs::path project_;
  fs::path outside_;
  FakeProvider provider_;
};

}  // namespace sidecar::testing

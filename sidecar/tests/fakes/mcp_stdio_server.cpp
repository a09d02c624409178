// A stdio MCP server for the tests: newline-delimited JSON-RPC on standard input and output.
// Its tools: "echo" answers its text, "env" the value of a variable, "pinged" whether the
// client answered the ping sent before the handshake's answer, "exit" ends the program after
// two lines on stderr. Unlisted: "wait" never answers, "cancelled" answers the ids of the
// requests the client has cancelled so far.
// With --pid-file it writes its own pid and that of a child it keeps in its process group.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

using json = nlohmann::json;

namespace {

void send(const json& message) {
  std::cout << message.dump() << "\n" << std::flush;
}

json text_result(const std::string& text) {
  return {{"content", {{{"type", "text"}, {"text", text}}}}};
}

json tools() {
  json object_schema = {{"type", "object"}};
  return json::array(
      {{{"name", "echo"},
        {"description", "Answers the text it is given"},
        {"inputSchema",
         {{"type", "object"},
          {"properties", {{"text", {{"type", "string"}}}}},
          {"required", {"text"}}}}},
       {{"name", "env"},
        {"description", "Answers the value of an environment variable"},
        {"inputSchema", {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}}}},
       {{"name", "pinged"},
        {"description", "Whether the client answered a ping"},
        {"inputSchema", object_schema}},
       {{"name", "exit"}, {"description", "Ends the server"}, {"inputSchema", object_schema}}});
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--pid-file") {
      pid_t child = ::fork();
      if (child == 0) {
        for (;;) ::pause();
      }
      std::ofstream(argv[i + 1]) << ::getpid() << " " << child << "\n";
    }
  }
  // A line that is no message: a tolerant client skips it.
  std::cout << "fake MCP server starting\n" << std::flush;
  std::cerr << "fake MCP server: ready\n" << std::flush;
  bool pinged = false;
  json cancelled = json::array();
  std::string line;
  while (std::getline(std::cin, line)) {
    json message = json::parse(line, nullptr, false);
    if (!message.is_object()) continue;
    if (!message.contains("method")) {
      if (message.value("id", json()) == "server-ping" && message.contains("result")) pinged = true;
      continue;
    }
    std::string method = message["method"];
    if (method == "notifications/cancelled")
      cancelled.push_back(message["params"].value("requestId", json()));
    if (!message.contains("id")) continue;  // a notification
    json id = message["id"];
    if (method == "initialize") {
      send({{"jsonrpc", "2.0"}, {"id", "server-ping"}, {"method", "ping"}});
      send({{"jsonrpc", "2.0"},
            {"id", id},
            {"result",
             {{"protocolVersion", message["params"].value("protocolVersion", "2025-03-26")},
              {"capabilities", {{"tools", json::object()}}},
              {"serverInfo", {{"name", "fake-stdio"}, {"version", "1.0.0"}}}}}});
    } else if (method == "tools/list") {
      send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", tools()}}}});
    } else if (method == "tools/call") {
      std::string name = message["params"].value("name", "");
      json args = message["params"].value("arguments", json::object());
      if (name == "echo") {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"result", text_result(args.value("text", ""))}});
      } else if (name == "env") {
        const char* value = std::getenv(args.value("name", "").c_str());
        send({{"jsonrpc", "2.0"}, {"id", id}, {"result", text_result(value ? value : "(unset)")}});
      } else if (name == "pinged") {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"result", text_result(pinged ? "yes" : "no")}});
      } else if (name == "exit") {
        std::cerr << "fake MCP server: asked to exit\n" << std::flush;
        std::cerr << "fake MCP server: goodbye\n" << std::flush;
        std::_Exit(3);
      } else if (name == "wait") {
        continue;
      } else if (name == "cancelled") {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"result", text_result(cancelled.dump())}});
      } else {
        send({{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", -32602}, {"message", "Unknown tool: " + name}}}});
      }
    } else {
      send({{"jsonrpc", "2.0"},
            {"id", id},
            {"error", {{"code", -32601}, {"message", "Method not found"}}}});
    }
  }
  return 0;
}

// HTTP framing over a plain TCP socket: a request whose head or body breaks the framing is
// answered 400 and the connection closed, so that nothing of it is read as another request.
#include <thread>

#include "http/guard.hpp"
#include "support/raw_connection.hpp"
#include "support/sidecar_test.hpp"

namespace sidecar::testing {
namespace {

class Framing : public SidecarTest {
 protected:
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(sidecar_->port()); }
  std::string authorization(const std::string& password = "test-password") const {
    return "Authorization: Basic " + http::base64_encode("velmora:" + password);
  }
  // The next complete request a smuggled body would hold.
  std::string health_request() const {
    return "GET /global/health HTTP/1.1\r\n" + host() + "\r\n" + authorization() + "\r\n\r\n";
  }
};

TEST_F(Framing, BrokenFramingIsAnsweredAndClosed) {
  const std::string head = host() + "\r\n" + authorization() + "\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"line ends without CR",
       "GET /global/health HTTP/1.1\n" + host() + "\n" + authorization() + "\n\n", 400},
      {"unknown version", "GET /global/health HTTP/1.2\r\n" + head + "\r\n", 400},
      {"version two", "GET /global/health HTTP/2.0\r\n" + head + "\r\n", 400},
      {"space in the target", "GET /global/ health HTTP/1.1\r\n" + head + "\r\n", 400},
      {"bad chunk size",
       "POST /session HTTP/1.1\r\n" + head +
           "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       400},
      {"chunked, then identity",
       "POST /session HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked, identity\r\n\r\n" +
           health_request(),
       400},
      {"a coding before chunked",
       "POST /session HTTP/1.1\r\n" + head +
           "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      {"identity with a length",
       "POST /session HTTP/1.1\r\n" + head +
           "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}" + health_request(),
       400},
      {"two transfer-encoding fields",
       "POST /session HTTP/1.1\r\n" + head +
           "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       400},
      // Plain chunked framing is read as it should be.
      {"chunked",
       "POST /session HTTP/1.1\r\n" + head +
           "Connection: close\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\n{\"ti\r\n"
           "d\r\ntle\":\"Piece\"}\r\n0\r\n\r\n",
       200},
  };
  for (const auto& [name, request, status] : cases) {
    RawConnection connection(sidecar_->port());
    ASSERT_TRUE(connection.connected());
    connection.send(request);
    auto answered = connection.read_to_close();
    if (!answered) {
      ADD_FAILURE() << name << ": the connection stays open";
      continue;
    }
    EXPECT_EQ(answer_status(*answered), status) << name << "\n" << *answered;
    EXPECT_EQ(answer_count(*answered), 1) << name << "\n" << *answered;
  }
  auto sessions = api().get("/session").body_json();
  ASSERT_EQ(sessions.size(), 1u) << sessions;
  EXPECT_EQ(sessions[0]["title"], "Piece");
}

// Credentials are checked before any body limit, and the answer survives the body that the
// client goes on sending: it is read and dropped, not reset.
TEST_F(Framing, CredentialsComeBeforeTheBodyLimit) {
  constexpr std::size_t kBody = 40 << 20;  // over the largest limit of any route
  const std::string body(kBody, 'a');
  struct Case {
    std::string credentials;
    int status;
  };
  for (const auto& [credentials, status] :
       {Case{"", 401}, Case{authorization("stale-password") + "\r\n", 401},
        Case{authorization() + "\r\n", 413}}) {
    RawConnection connection(sidecar_->port());
    ASSERT_TRUE(connection.connected());
    const std::string head =
        "POST /session/ses_any/message HTTP/1.1\r\n" + host() + "\r\n" + credentials +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n";
    std::thread sender([&] {
      connection.send(head);
      connection.send(body);
    });
    auto answered = connection.read_to_close(std::chrono::seconds(30));
    sender.join();
    ASSERT_TRUE(answered) << status;
    EXPECT_EQ(answer_status(*answered), status) << *answered;
  }
  EXPECT_EQ(api().get("/global/health").status, 200);
}

}  // namespace
}  // namespace sidecar::testing

// Pairing codes and device credentials, on a clock the test moves.
#include "remote/pairing.hpp"

#include <gtest/gtest.h>

namespace sidecar::remote {
namespace {

using namespace std::chrono_literals;

class PairingCodes : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  Pairing pairing_{[this] { return now_; }};
};

TEST_F(PairingCodes, ACodeExpires) {
  std::string code = pairing_.current_code();
  now_ += Pairing::kCodeLifetime;
  EXPECT_EQ(pairing_.pair(code, "").outcome, Pairing::Outcome::Invalid);
  std::string fresh = pairing_.current_code();
  EXPECT_EQ(fresh.size(), 6u);
  now_ += Pairing::kCodeLifetime - 1s;
  EXPECT_EQ(pairing_.current_code(), fresh) << "a valid code is shown again";
  EXPECT_EQ(pairing_.pair(fresh, "").outcome, Pairing::Outcome::Paired);
}

TEST_F(PairingCodes, DevicesHaveTheirOwnCredentialsUntilRevokedOrClosed) {
  auto first = pairing_.pair(pairing_.current_code(), "phone").device;
  auto second = pairing_.pair(pairing_.current_code(), "tablet").device;
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->token, second->token);
  EXPECT_EQ(first->token.size(), 64u);
  EXPECT_EQ(pairing_.authenticate(first->id, first->token), first->id);
  EXPECT_EQ(pairing_.authenticate(first->id, second->token), std::nullopt);
  EXPECT_EQ(pairing_.authenticate(second->id, first->token), std::nullopt);
  EXPECT_EQ(pairing_.authenticate("", ""), std::nullopt);

  EXPECT_TRUE(pairing_.revoke(first->id));
  EXPECT_FALSE(pairing_.revoke(first->id));
  EXPECT_EQ(pairing_.authenticate(first->id, first->token), std::nullopt);

  std::string code = pairing_.current_code();
  EXPECT_EQ(pairing_.close(), std::vector<std::string>{second->id});
  EXPECT_EQ(pairing_.authenticate(second->id, second->token), std::nullopt);
  EXPECT_EQ(pairing_.pair(code, "").outcome, Pairing::Outcome::Invalid);
  EXPECT_EQ(pairing_.current_code(), "");
}

}  // namespace
}  // namespace sidecar::remote

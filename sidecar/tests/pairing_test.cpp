// Pairing codes, wrong codes and device credentials, on a clock the test moves.
#include "remote/pairing.hpp"

#include <gtest/gtest.h>

namespace sidecar::remote {
namespace {

using namespace std::chrono_literals;
constexpr char kPhone[] = "192.168.1.20";
constexpr char kIntruder[] = "192.168.1.66";

class PairingCodes : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  Pairing pairing_{[this] { return now_; }};

  std::string wrong_for(const std::string& code) { return code == "000000" ? "111111" : "000000"; }
};

TEST_F(PairingCodes, ACodeExpires) {
  std::string code = pairing_.current_code();
  now_ += Pairing::kCodeLifetime;
  EXPECT_EQ(pairing_.pair(code, "", kPhone).outcome, Pairing::Outcome::Invalid);
  std::string fresh = pairing_.current_code();
  EXPECT_EQ(fresh.size(), 6u);
  now_ += Pairing::kCodeLifetime - 1s;
  EXPECT_EQ(pairing_.current_code(), fresh) << "a valid code is shown again";
  EXPECT_EQ(pairing_.pair(fresh, "", kPhone).outcome, Pairing::Outcome::Paired);
}

TEST_F(PairingCodes, DevicesHaveTheirOwnCredentialsUntilRevokedOrClosed) {
  auto first = pairing_.pair(pairing_.current_code(), "phone", kPhone).device;
  auto second = pairing_.pair(pairing_.current_code(), "tablet", kPhone).device;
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
  EXPECT_EQ(pairing_.pair(code, "", kPhone).outcome, Pairing::Outcome::Invalid);
  EXPECT_EQ(pairing_.current_code(), "");
}

TEST_F(PairingCodes, WrongCodesMakeTheirSenderWaitLongerAndLonger) {
  std::string code = pairing_.current_code();
  std::string wrong = wrong_for(code);
  // The first waits double, up to the longest.
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < Pairing::kFreeTries + 14; ++i) {
    auto attempt = pairing_.pair(wrong, "", kIntruder);
    ASSERT_EQ(attempt.outcome, Pairing::Outcome::Wrong) << i;
    waits.push_back(attempt.wait);
    if (attempt.wait > 0s) {
      auto early = pairing_.pair(code, "", kIntruder);
      EXPECT_EQ(early.outcome, Pairing::Outcome::TooSoon) << "even with the right code";
      EXPECT_EQ(early.wait, attempt.wait);
    }
    now_ += attempt.wait;
    code = pairing_.current_code();  // a new one once the last has timed out
    wrong = wrong_for(code);
  }
  std::vector<std::chrono::seconds> expected(Pairing::kFreeTries, 0s);
  for (auto wait : {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s, 1024s, 2048s, 3600s, 3600s})
    expected.push_back(wait);
  EXPECT_EQ(waits, expected);
  // A barred client bars nobody else.
  ASSERT_EQ(pairing_.pair(wrong, "", kIntruder).wait, Pairing::kLongestWait);
  EXPECT_EQ(pairing_.pair(code, "", kPhone).outcome, Pairing::Outcome::Paired);
}

TEST_F(PairingCodes, TooManyWrongCodesInAllReplaceTheCode) {
  std::string code = pairing_.current_code();
  for (int i = 0; i < Pairing::kTries; ++i) {
    auto attempt = pairing_.pair(wrong_for(code), "", "10.0.0." + std::to_string(i));
    EXPECT_EQ(attempt.outcome, Pairing::Outcome::Wrong) << i;
    EXPECT_EQ(attempt.wait, 0s) << "each client's first try is free";
  }
  std::string fresh = pairing_.current_code();
  EXPECT_NE(fresh, code);
  EXPECT_EQ(pairing_.pair(code, "", kPhone).outcome, Pairing::Outcome::Invalid);
  EXPECT_EQ(pairing_.pair(fresh, "", kPhone).outcome, Pairing::Outcome::Paired);
}

TEST_F(PairingCodes, WrongCodesInAllWithinAnHourAreBounded) {
  // Clients that change their address get their free tries each, but no more guesses in all.
  for (std::size_t i = 0; i < Pairing::kWrongCodesPerHour; ++i) {
    std::string client = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    ASSERT_EQ(pairing_.pair(wrong_for(pairing_.current_code()), "", client).outcome,
              Pairing::Outcome::Wrong)
        << i;
    now_ += 50s;
  }
  auto held = pairing_.pair(pairing_.current_code(), "", kPhone);
  EXPECT_EQ(held.outcome, Pairing::Outcome::TooSoon) << "even the right code gets no answer";
  // Until the first of them is an hour old.
  EXPECT_EQ(held.wait, std::chrono::hours(1) - 50s * Pairing::kWrongCodesPerHour);
  now_ += held.wait;
  EXPECT_EQ(pairing_.pair(pairing_.current_code(), "", kPhone).outcome, Pairing::Outcome::Paired);
}

TEST_F(PairingCodes, PairingForgetsTheSendersWrongCodes) {
  std::string code = pairing_.current_code();
  for (int i = 0; i < Pairing::kFreeTries; ++i) pairing_.pair(wrong_for(code), "", kPhone);
  ASSERT_EQ(pairing_.pair(code, "", kPhone).outcome, Pairing::Outcome::Paired);
  code = pairing_.current_code();
  EXPECT_EQ(pairing_.pair(wrong_for(code), "", kPhone).wait, 0s);
}

TEST(PairingClients, AreWholeAddresses) {
  namespace ip = boost::asio::ip;
  for (const auto& [address, client] : std::vector<std::pair<std::string, std::string>>{
           {"192.168.1.20", "192.168.1.20"},
           {"::ffff:192.168.1.20", "192.168.1.20"},
           {"fd00:1:2:3:aaaa:bbbb:cccc:dddd", "fd00:1:2:3:aaaa:bbbb:cccc:dddd"}}) {
    EXPECT_EQ(client_of(ip::make_address(address)), client) << address;
  }
}

}  // namespace
}  // namespace sidecar::remote

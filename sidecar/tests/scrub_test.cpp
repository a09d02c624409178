// Secret scrubbing: what is masked, and ordinary text that stays as it is.
#include "scrub/scrub.hpp"

#include <gtest/gtest.h>

namespace sidecar::scrub {
namespace {

TEST(Scrub, KeysAndTokensAreMasked) {
  struct Case {
    const char* input;
    const char* expected;
  };
  for (const auto& [input, expected] : {
           Case{"key sk-proj-AbCdEf0123456789xyzXYZ ok", "key [REDACTED] ok"},
           Case{"sk-ant-api03-abcdefghijklmnopqrstuvwx", "[REDACTED]"},
           Case{"export GITHUB_TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123",
                "export GITHUB_TOKEN=[REDACTED]"},
           Case{"AWS AKIAIOSFODNN7EXAMPLE here", "AWS [REDACTED] here"},
           Case{"Authorization: Bearer abc.def-ghi_jkl", "Authorization: Bearer [REDACTED]"},
           Case{"curl -H 'x-api-key: s3cr3tvalue' url", "curl -H 'x-api-key: [REDACTED]' url"},
           Case{R"({"apiKey": "my key value", "name": "x"})",
                R"({"apiKey": "[REDACTED]", "name": "x"})"},
           Case{"DB_PASSWORD=hunter2 next", "DB_PASSWORD=[REDACTED] next"},
           Case{"postgres://admin:pa55word@db.local/x", "postgres://admin:[REDACTED]@db.local/x"},
           Case{"bot 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0 end", "bot [REDACTED] end"},
           Case{"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.sig_abc", "jwt [REDACTED]"},
           Case{"a\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE "
                "KEY-----\nz",
                "a\n[REDACTED]\nz"},
           Case{"ws://127.0.0.1:4096/pty/1/connect?auth_token=dmVsbW9yYTpwdw==",
                "ws://127.0.0.1:4096/pty/1/connect?auth_token=[REDACTED]"},
       }) {
    EXPECT_EQ(secrets(input), expected) << input;
  }
}

TEST(Scrub, OrdinaryTextStays) {
  for (const char* text :
       {"Filesystem      Size  Used Avail Use% Mounted on\n/dev/sda1  100G   42G   58G  42% /",
        "scikit-learn and sk-learn are packages", "max_tokens: 8192, tokens=13", "token: null",
        "password:", "Bearer of bad news", "https://example.com/a:b@c",
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI user@host"}) {
    EXPECT_EQ(secrets(text), text);
  }
}

TEST(Scrub, KnownSecretsAreMaskedWherever) {
  add_known("process-wide-secret");
  EXPECT_EQ(secrets("pw=process-wide-secretX and process-wide-secret"),
            "pw=[REDACTED]X and [REDACTED]");
  EXPECT_EQ(secrets("the key plainvalue12 shows", {"plainvalue12"}), "the key [REDACTED] shows");
  EXPECT_EQ(secrets("short abc stays", {"abc"}), "short abc stays");
}

}  // namespace
}  // namespace sidecar::scrub

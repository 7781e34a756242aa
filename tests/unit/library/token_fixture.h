// Shared by the token decoding and encoding tests: an instance with a known
// password, salt and iteration count, and the matching reference keys.
#ifndef VL_TEST_TOKEN_FIXTURE_H
#define VL_TEST_TOKEN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal.h"
#include "log_sink.h"
#include "reference_token.h"
#include "zephyl.h"

namespace tokentest {

// The instance keeps a pointer to the salt, so it lives for the whole run.
inline const unsigned char kSalt[8] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xbd, 0x62};
constexpr int kIterations = 10;
constexpr char kPasswordText[] = "correct horse battery";
constexpr char kPasswordBase64[] = "Y29ycmVjdCBob3JzZSBiYXR0ZXJ5";  // of kPasswordText

inline reftoken::Bytes password_bytes() {
    return reftoken::Bytes(kPasswordText, kPasswordText + strlen(kPasswordText));
}
inline reftoken::Bytes salt_bytes() { return reftoken::Bytes(kSalt, kSalt + sizeof kSalt); }
inline reftoken::Bytes key_for(int suite) {
    return reftoken::derive_key(password_bytes(), salt_bytes(), kIterations, suite);
}

// A realistic session payload of about 300 bytes.
inline std::string session_payload() {
    return "subject=jdoe\n"
           "vl_attribute_list=mail,givenName,sn,memberOf\n"
           "mail=john.doe@example.com\n"
           "givenName=John\n"
           "sn=Doe\n"
           "memberOf=cn=staff,ou=groups,dc=example,dc=com\n"
           "not-before=2026-12-18T10:00:00Z\n"
           "renew-until=2026-12-18T12:00:00Z\n"
           "not-on-or-after=2026-12-18T18:00:00Z\n"
           "authnContext=urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport\n";
}

// Text of about n bytes that compresses like real attribute data.
inline std::string long_payload(size_t n) {
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += "attr" + std::to_string(i) + "=value-" + std::to_string(i * 7919 % 100003) + "\n";
    text.resize(n);
    return text;
}

class TokenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_zephyl_verbose_level(5);
        instance = zephyl_create_instance();
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(set_zephyl_iterations_number(instance, kIterations), 0);
        ASSERT_EQ(set_zephyl_salt(instance, kSalt, sizeof kSalt), 0);
        ASSERT_EQ(set_zephyl_password(instance, kPasswordBase64), 0);
        logsink::clear();
    }
    void TearDown() override {
        zephyl_release_instance(instance);
        set_zephyl_verbose_level(0);
    }

    // zephyl_encode of text with the suite; empty string on failure.
    std::string encode(int suite, const std::string &text, zephyl_instance *with = nullptr) {
        zephyl_tokendata record{};
        record.version = 1;
        record.cipher_suite = static_cast<uint8_t>(suite);
        record.payload = text.empty() ? nullptr : const_cast<char *>(text.c_str());
        record.payload_length = static_cast<int32_t>(text.size());
        char *token = zephyl_encode(with ? with : instance, &record, nullptr, nullptr, nullptr);
        std::string out = token ? token : "";
        zephyl_free(token);
        return out;
    }

    // zephyl_decode into *text; returns its result.
    int decode(const std::string &token_text, std::string *text = nullptr,
               zephyl_tokendata *out = nullptr, zephyl_instance *with = nullptr) {
        zephyl_tokendata record{};
        int rc = zephyl_decode(with ? with : instance, token_text.c_str(), &record, nullptr,
                               nullptr, nullptr);
        if (rc != 0) {
            EXPECT_EQ(record.payload, nullptr);
            EXPECT_EQ(record.payload_length, 0);
        }
        if (text) *text = record.payload ? std::string(record.payload, record.payload_length) : "";
        if (out) {
            *out = record;
        } else {
            zephyl_free_tokendata(&record);
        }
        return rc;
    }

    zephyl_instance *instance = nullptr;
};

}  // namespace tokentest

#endif

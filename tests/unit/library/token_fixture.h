/* SPDX-License-Identifier: Apache-2.0 */
// Shared by the token decoding and encoding tests: an instance with a known
// password, salt and iteration count, and the matching reference keys.
#ifndef VL_TEST_TOKEN_FIXTURE_H
#define VL_TEST_TOKEN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "log_sink.h"
#include "reference_token.h"
#include "session_sample.h"
#include "zephyl.h"

namespace tokentest {

using sample::kPasswordBase64;
using sample::kPasswordText;
using sample::kSalt;
using sample::session_payload;
constexpr int kIterations = 10;

inline reftoken::Bytes password_bytes() {
    return reftoken::Bytes(kPasswordText, kPasswordText + strlen(kPasswordText));
}
inline reftoken::Bytes salt_bytes() { return reftoken::Bytes(kSalt, kSalt + sizeof kSalt); }
inline reftoken::Bytes key_for(int suite) {
    return reftoken::derive_key(password_bytes(), salt_bytes(), kIterations, suite);
}

// Text of about n bytes that compresses like real attribute data.
inline std::string long_payload(size_t n) {
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += "attr" + std::to_string(i) + "=value-" + std::to_string(i * 7919 % 100003) + "\n";
    text.resize(n);
    return text;
}

// True when the log holds these lines in this order (other lines between
// them allowed).
inline bool logged_in_order(const std::vector<std::string> &expected) {
    size_t next = 0;
    for (const logsink::Line &line : logsink::lines())
        if (next < expected.size() && line.text == expected[next]) ++next;
    return next == expected.size();
}

// A key-manager callback that records its arguments and answers as told.
struct Manager {
    int answer = 0;
    reftoken::Bytes key;
    int calls = 0;
    int decoding = -1;
    int suite = -1;
    const unsigned char *keyinfo = reinterpret_cast<const unsigned char *>(1);
    int keyinfo_length = -1;
    void *opaque[3] = {};
};
inline Manager manager;

inline int manager_callback(int decoding, const unsigned char *keyinfo, int keyinfo_length,
                            int suite, unsigned char **key, int *key_length, void *o1, void *o2,
                            void *o3) {
    ++manager.calls;
    manager.decoding = decoding;
    manager.keyinfo = keyinfo;
    manager.keyinfo_length = keyinfo_length;
    manager.suite = suite;
    manager.opaque[0] = o1;
    manager.opaque[1] = o2;
    manager.opaque[2] = o3;
    if (manager.answer != 0) return manager.answer;
    *key = static_cast<unsigned char *>(malloc(manager.key.size()));
    memcpy(*key, manager.key.data(), manager.key.size());
    *key_length = static_cast<int>(manager.key.size());
    return 0;
}

// zephyl_encode of text with the suite by instance; empty string on failure.
inline std::string encode_with(zephyl_instance *instance, int suite, const std::string &text) {
    zephyl_tokendata record{};
    record.version = 1;
    record.cipher_suite = static_cast<uint8_t>(suite);
    record.payload = text.empty() ? nullptr : const_cast<char *>(text.c_str());
    record.payload_length = static_cast<int32_t>(text.size());
    char *token = zephyl_encode(instance, &record, nullptr, nullptr, nullptr);
    std::string out = token ? token : "";
    zephyl_free(token);
    return out;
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
        if (keyed) zephyl_release_instance(keyed);
        zephyl_release_instance(instance);
        set_zephyl_verbose_level(0);
    }

    // Makes `keyed`, an instance without a password whose keys come from
    // manager_callback, and resets the recorded calls.
    void use_manager() {
        keyed = zephyl_create_instance();
        ASSERT_NE(keyed, nullptr);
        ASSERT_EQ(set_keymanager(keyed, manager_callback), 0);
        manager = Manager();
        logsink::clear();
    }

    // zephyl_encode of text with the suite; empty string on failure.
    std::string encode(int suite, const std::string &text, zephyl_instance *with = nullptr) {
        return encode_with(with ? with : instance, suite, text);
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
    zephyl_instance *keyed = nullptr;
};

}  // namespace tokentest

#endif

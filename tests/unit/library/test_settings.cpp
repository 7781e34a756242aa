// SPDX-License-Identifier: Apache-2.0
// Start-up and the deployment settings (settings.cpp): the default salt and
// the obfuscation key and IV read from the environment, and what
// zephyl_initialize() reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "log_sink.h"
#include "vl_version.h"

namespace {

using logsink::kErr;
using logsink::kInfo;

// Both the deployment global and the three environment variables belong to the whole process. The
// fixture records them before each test and restores them afterwards, so tests may change them
// freely.
class DeploymentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = deployment;
        for (const char *name : kNames) {
            const char *value = getenv(name);
            // The flag keeps an unset variable apart from one set to an empty string. The value is
            // copied because a later setenv() may invalidate the pointer from getenv().
            saved_env.push_back(value ? std::make_pair(true, std::string(value))
                                      : std::make_pair(false, std::string()));
        }
        logsink::clear();
    }
    void TearDown() override {
        // Entries were pushed in the order of kNames, so the same index pairs a name with its
        // saved value.
        for (size_t i = 0; i < 3; ++i) {
            if (saved_env[i].first)
                setenv(kNames[i], saved_env[i].second.c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
        deployment = saved;
        set_zephyl_verbose_level(0);
        logsink::clear();
    }
    // A null value removes the variable, which lets the case table express "unset" directly.
    static void set(const char *name, const char *value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    static constexpr const char *kNames[3] = {"ZEPHYL_DEFAULT_SALT", "ZEPHYL_OBFUSCATION_KEY",
                                              "ZEPHYL_OBFUSCATION_IV"};
    DeploymentSettings saved;
    std::vector<std::pair<bool, std::string>> saved_env;
};

TEST_F(DeploymentTest, InitializeReportsVersionsAndTheGenerator) {
    set("ZEPHYL_DEFAULT_SALT", nullptr);
    set("ZEPHYL_OBFUSCATION_KEY", nullptr);
    set("ZEPHYL_OBFUSCATION_IV", nullptr);
    set_zephyl_verbose_level(3);
    logsink::clear();
    EXPECT_EQ(zephyl_initialize(), 0);
    EXPECT_TRUE(logsink::has("Version string of the Zephyl library: Zephyl/" VL_VERSION, kInfo));
    EXPECT_TRUE(logsink::contains("Version string of ZLib library: "));
    EXPECT_TRUE(logsink::contains("OpenSSL version information: OpenSSL 3"));
    EXPECT_TRUE(logsink::has("OpenSSL PRNG is seeded with enough data", kInfo));
    EXPECT_EQ(logsink::count(kErr), 0);
    EXPECT_EQ(verify_openssl_rand_status(), 0);
}

// Each row sets the three variables and runs the start-up once. Good rows must give the decoded
// bytes, bad rows one error and an unchanged deployment.
TEST_F(DeploymentTest, EnvironmentSettingsAreParsed) {
    const char *salt = "0001020304050607";
    // 48 digits for 24 bytes, with upper and lower case mixed so that both are decoded.
    const char *key = "0123456789ABCDEFfedcba9876543210a1b2c3d4e5f60718";
    const char *iv = "8899aabbccddeeff";
    // The bad salts have 15 and 17 digits around the required 16. The bad key and IVs have the
    // right length, so only a check of each character can refuse the "g", the leading blank and
    // the "0x" prefix.
    const struct {
        const char *salt, *key, *iv;
        int result;
        const char *bad;  // the variable named in the error
        bool obfuscation;
    } cases[] = {
        {nullptr, nullptr, nullptr, 0, nullptr, false},
        {salt, key, iv, 0, nullptr, true},
        {"", key, "", 0, nullptr, false},  // empty counts as unset
        {salt, key, nullptr, 0, nullptr, false},
        {"000102030405060", key, iv, -1, "ZEPHYL_DEFAULT_SALT", false},
        {"00010203040506070", key, iv, -1, "ZEPHYL_DEFAULT_SALT", false},
        {salt, "0123456789abcdef0123456789abcdef0123456789abcdeg", iv, -1, "ZEPHYL_OBFUSCATION_KEY",
         false},
        {salt, key, " 899aabbccddeeff", -1, "ZEPHYL_OBFUSCATION_IV", false},
        {salt, key, "0x99aabbccddeeff", -1, "ZEPHYL_OBFUSCATION_IV", false},
    };
    for (const auto &c : cases) {
        // Null is shown as "-", because a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.salt ? c.salt : "-") + "/" + (c.key ? c.key : "-") + "/" +
                     (c.iv ? c.iv : "-"));
        // A nonzero fill makes fields that were never written visible. The flag is then set to
        // true, so rows expecting false prove that start-up clears it.
        memset(&deployment, 0x5a, sizeof deployment);
        deployment.have_obfuscation = true;
        DeploymentSettings before = deployment;
        set("ZEPHYL_DEFAULT_SALT", c.salt);
        set("ZEPHYL_OBFUSCATION_KEY", c.key);
        set("ZEPHYL_OBFUSCATION_IV", c.iv);
        logsink::clear();
        EXPECT_EQ(zephyl_initialize(), c.result);
        if (c.result != 0) {
            // Fatal, because the next line takes the last entry of the log.
            ASSERT_EQ(logsink::count(kErr), 1);
            std::string text = logsink::lines().back().text;
            EXPECT_NE(text.find(c.bad), std::string::npos) << text;
            // The value itself never reaches the log.
            for (const char *value : {c.salt, c.key, c.iv})
                if (value && *value) {
                    EXPECT_EQ(text.find(value), std::string::npos) << text;
                }
            // Settings are taken over all or nothing: with a bad IV, even the valid salt and key
            // of that row must not be stored.
            EXPECT_EQ(memcmp(&before, &deployment, sizeof deployment), 0);
            continue;
        }
        // Needs key and IV together; a key alone leaves it false without being an error.
        EXPECT_EQ(deployment.have_obfuscation, c.obfuscation);
        const unsigned char zero[8] = {};
        const unsigned char salt_bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(memcmp(deployment.default_salt, c.salt && *c.salt ? salt_bytes : zero, 8), 0);
        if (c.obfuscation) {
            const unsigned char key_bytes[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                                                 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18};
            const unsigned char iv_bytes[8] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            EXPECT_EQ(memcmp(deployment.obfuscation_key, key_bytes, 24), 0);
            EXPECT_EQ(memcmp(deployment.obfuscation_iv, iv_bytes, 8), 0);
        }
    }
}

TEST_F(DeploymentTest, NewInstancesUseTheDeploymentSalt) {
    set("ZEPHYL_DEFAULT_SALT", "a0a1a2a3a4a5a6a7");
    set("ZEPHYL_OBFUSCATION_KEY", nullptr);
    set("ZEPHYL_OBFUSCATION_IV", nullptr);
    // Has to come before the instance is created, since a new instance starts with the default
    // salt in force at that time.
    ASSERT_EQ(zephyl_initialize(), 0);
    zephyl_instance *h = zephyl_create_instance();
    ASSERT_NE(h, nullptr);
    const unsigned char expected[8] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
    EXPECT_EQ(memcmp(h->salt, expected, 8), 0);
    EXPECT_EQ(h->salt_length, 8);
    zephyl_release_instance(h);
}

}  // namespace

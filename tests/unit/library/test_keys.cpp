// SPDX-License-Identifier: Apache-2.0
// Passwords, de-obfuscation, PBKDF2 keys (kept in the instance), DES key
// checks and random IVs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "forked_child.h"
#include "hex.h"
#include "internal.h"
#include "log_sink.h"

namespace {

using logsink::kErr;
using logsink::kInfo;
using logsink::kWarning;

// Builds the string from the stored length and not up to a zero byte, so a password with zero
// bytes inside is compared in full. The instance must hold a password.
std::string password_of(const zephyl_instance *h) {
    return std::string(reinterpret_cast<const char *>(h->password),
                       static_cast<size_t>(h->password_length));
}

// The deployment's obfuscation key and IV used below (odd parity, not weak).
const char kObfuscationKey[] = "0123456789abcdef23456789abcdef01456789abcdef0123";
const char kObfuscationIv[] = "8899aabbccddeeff";

// Runs each test on blank deployment settings and puts the process-wide ones back afterwards, so
// that a test may change them freely.
class KeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings are saved and blanked before the instance is made, because a new instance
        // takes its default salt from them.
        saved = deployment;
        deployment = {};
        set_zephyl_verbose_level(5);
        handle = zephyl_create_instance();
        ASSERT_NE(handle, nullptr);
        logsink::clear();
    }
    void TearDown() override {
        // The release comes before the settings are restored, since the instance may still point
        // at the default salt inside them.
        if (handle) zephyl_release_instance(handle);
        deployment = saved;
        set_zephyl_verbose_level(0);
        logsink::clear();
    }
    // Touches the global settings alone, so it can be static; TearDown undoes it by restoring the
    // saved copy. The sizes are 24 bytes for three DES keys and 8 for the IV.
    static void use_obfuscation_settings() {
        auto key = from_hex(kObfuscationKey);
        auto iv = from_hex(kObfuscationIv);
        memcpy(deployment.obfuscation_key, key.data(), 24);
        memcpy(deployment.obfuscation_iv, iv.data(), 8);
        deployment.have_obfuscation = true;
    }
    zephyl_instance *handle = nullptr;
    DeploymentSettings saved;
};

// ---- Setting the password --------------------------------------------------------

TEST_F(KeysTest, PasswordIsStoredDecoded) {
    // The argument is Base64, and the stored password is the 6 decoded bytes.
    EXPECT_EQ(set_zephyl_password(handle, "c2VjcmV0"), 0);
    EXPECT_EQ(password_of(handle), "secret");
    EXPECT_TRUE(
        logsink::has("Deobfuscating password for the password-based keys generation...", kInfo));
    EXPECT_TRUE(
        logsink::has("Succeeded to set password for the password-based keys generation", kInfo));
    // Replacing it warns.
    logsink::clear();
    EXPECT_EQ(set_zephyl_password(handle, "b3RoZXI="), 0);
    EXPECT_EQ(password_of(handle), "other");
    EXPECT_TRUE(logsink::has(
        "Releasing the previously set password for password-based keys generation...", kWarning));
    // The password never reaches the log.
    EXPECT_FALSE(logsink::contains("other"));
    // The Base64 form must stay out of the log too; the search text leaves off the final "=" and
    // so finds the padded form as well.
    EXPECT_FALSE(logsink::contains("b3RoZXI"));
}

TEST_F(KeysTest, RefusedPasswordKeepsThePreviousOne) {
    ASSERT_EQ(set_zephyl_password(handle, "c2VjcmV0"), 0);
    // A copy is needed because the instance holds its keys inside its own record, where a new
    // derivation could overwrite them in place.
    unsigned char kept[kMaxKeyLength];
    memcpy(kept, handle->derived_key[1], sizeof kept);
    // Besides null and empty there is a character outside the Base64 alphabet, a text of 7
    // characters, which is no multiple of 4, and a "-", which belongs to the URL-safe variant and
    // is not accepted.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {nullptr, "Cannot set password for password-based keys generation - password is NULL"},
        {"", "Cannot set password for password-based keys generation - password is empty"},
        {"c2Vj!mV0", "Cannot deobfuscate password for the password-based keys generation"},
        {"c2VjcmV", "Cannot deobfuscate password for the password-based keys generation"},
        {"c2Vj-mV0", "Cannot deobfuscate password for the password-based keys generation"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        EXPECT_EQ(set_zephyl_password(handle, c.text), -1);
        EXPECT_TRUE(logsink::has(c.message, kErr));
        // A refused text must leave password, key flag and key bytes as they were, so the instance
        // goes on working with its old password.
        EXPECT_EQ(password_of(handle), "secret");
        EXPECT_EQ(handle->derived_ok[1], 1);
        EXPECT_EQ(memcmp(kept, handle->derived_key[1], sizeof kept), 0);
    }
}

// ---- Availability ------------------------------------------------------------------

TEST_F(KeysTest, AvailabilityNeedsPasswordAndSalt) {
    // The checks do not stop at the first finding: a missing password is reported both as null,
    // for information, and as empty, as a warning.
    EXPECT_EQ(is_password_based_generation_available(handle), 0);
    EXPECT_TRUE(
        logsink::has("Password-based generation is not available - password is NULL", kInfo));
    EXPECT_TRUE(
        logsink::has("Password-based generation is not available - password is empty", kWarning));

    ASSERT_EQ(set_zephyl_password(handle, "c2VjcmV0"), 0);
    logsink::clear();
    EXPECT_EQ(is_password_based_generation_available(handle), 1);
    // The positive answer is silent, so callers may ask often without filling the log.
    EXPECT_TRUE(logsink::lines().empty());

    // A salt of length 0 only warns.
    static const unsigned char salt[1] = {0};
    ASSERT_EQ(set_zephyl_salt(handle, salt, 0), 0);
    logsink::clear();
    EXPECT_EQ(is_password_based_generation_available(handle), 1);
    EXPECT_TRUE(
        logsink::has("Password-based generation is not available - salt is empty", kWarning));

    ASSERT_EQ(set_zephyl_salt(handle, nullptr, 0), 0);
    logsink::clear();
    // Here the pointer decides: without a salt the answer is 0, while the length of 0 adds the
    // same warning as before.
    EXPECT_EQ(is_password_based_generation_available(handle), 0);
    EXPECT_TRUE(logsink::has("Password-based generation is not available - salt is NULL", kErr));
    EXPECT_TRUE(
        logsink::has("Password-based generation is not available - salt is empty", kWarning));

    // Set directly in the record because set_zephyl_iterations_number refuses anything below 2.
    handle->iterations = 1;  // below what the setter accepts
    logsink::clear();
    // The salt is still null at this point, so the result would not show the effect of the
    // iteration count; the warning does.
    is_password_based_generation_available(handle);
    EXPECT_TRUE(
        logsink::has("Password-based generation is not available for the ZPH API "
                     "instance - iterations count is less than 2",
                     kWarning));
}

// ---- Derivation ---------------------------------------------------------------------

// RFC 6070 PBKDF2-HMAC-SHA1 vectors. The library derives 32, 16 or 24 bytes;
// PBKDF2 output of one length is a prefix of any longer one, so shorter
// published outputs are compared as prefixes.
TEST_F(KeysTest, Rfc6070Vectors) {
    // Suite 2 yields 16 bytes, suite 3 yields 24 and suite 1 yields 32. SHA-1 gives 20 bytes per
    // PBKDF2 block, so the last two need a second block. The strings with zero bytes are built
    // with explicit lengths, 9 and 5, as they would otherwise end at the zero.
    const struct {
        std::string password;
        std::string salt;
        int iterations;
        int suite;
        std::string expected;  // hex, the suite's key length (or the published prefix)
    } vectors[] = {
        {"password", "salt", 1, 2, "0c11cdaab8fcfbcbab7245b3d2962834"},
        {"password", "salt", 2, 2, "eaf6063066eac373e8e9208159e7c5bf"},
        {"password", "salt", 4096, 2, "4b2168dee91ae4fd37aa9b734abf93e5"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 3,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f070"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 2,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        // Beyond the published 20 bytes (checked with `openssl kdf ... PBKDF2`).
        {"password", "salt", 2, 1,
         "eaf6063066eac373e8e9208159e7c5bfd8de8957cae93136266537a8d7bf4b76"},
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.expected);
        unsigned char *key = nullptr;
        int length = 0;
        logsink::clear();
        // Calls the derivation directly and not through an instance, so the vector with one
        // iteration can run although the instance's setter demands at least 2.
        ASSERT_EQ(generate_password_based_key(
                      reinterpret_cast<const unsigned char *>(v.password.data()),
                      static_cast<int>(v.password.size()), v.suite,
                      reinterpret_cast<const unsigned char *>(v.salt.data()),
                      static_cast<int>(v.salt.size()), v.iterations, &key, &length),
                  0);
        // Must hold before the next line, which reads that many bytes from the key.
        ASSERT_EQ(length, suite_key_length(v.suite));
        EXPECT_EQ(std::vector<unsigned char>(key, key + length), from_hex(v.expected));
        EXPECT_TRUE(logsink::has("Allocating buffer for a password based key...", kInfo));
        EXPECT_TRUE(logsink::has(
            "Generating a PBKDF2 password based key of length " + std::to_string(length) + "...",
            kInfo));
        // The derivation allocates the key, and the caller owns it.
        free(key);
    }
}

TEST_F(KeysTest, DerivationChecksInOrder) {
    const unsigned char password[] = "pw";
    // Its first byte is zero. With a length of 3 it still counts as an empty password, because the
    // check looks at the first byte as well as at the length.
    const unsigned char empty[] = "\0pw";
    const unsigned char salt[] = "salt";
    const char *p = "Cannot generate a password based key - ";
    // The first rows carry several faults at once and lose one per row, which fixes the order:
    // password, iterations, salt, then suite. The first row has a null password, a null salt and 0
    // iterations, yet only the password may be reported.
    const struct {
        const unsigned char *password;
        int password_length;
        int suite;
        const unsigned char *salt;
        int salt_length;
        int iterations;
        std::string message;
    } cases[] = {
        {nullptr, 2, 1, nullptr, 4, 0, std::string(p) + "password is NULL"},
        {empty, 3, 1, nullptr, 4, 0, std::string(p) + "password is empty"},
        {password, 2, 1, nullptr, 4, 0, std::string(p) + "iterations count \"0\" is not valid"},
        {password, 2, 1, nullptr, 4, 1000, std::string(p) + "salt is NULL"},
        {password, 2, 0, salt, 4, 1000,
         "Cannot generate a password based key for the NULL cipher suite"},
        {password, 2, 4, salt, 4, 1000, std::string(p) + "unhandled cipher suite 4"},
        {password, 2, -1, salt, 4, 1000, std::string(p) + "unhandled cipher suite -1"},
        // Lengths that cannot be read are refused instead of reaching PBKDF2.
        {password, 0, 1, salt, 4, 1000, std::string(p) + "password is empty"},
        {password, -1, 1, salt, 4, 1000, std::string(p) + "password is empty"},
        {password, 2, 1, salt, -1, 1000, std::string(p) + "salt length -1 is not valid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        // Neither output starts out as null or 0, so the checks below prove that a failure resets
        // them. A caller can then free the key pointer without looking at the result.
        unsigned char *key = reinterpret_cast<unsigned char *>(1);
        int length = 5;
        EXPECT_EQ(generate_password_based_key(c.password, c.password_length, c.suite, c.salt,
                                              c.salt_length, c.iterations, &key, &length),
                  -1);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(length, 0);
        auto lines = logsink::lines();
        // One line per failure: the derivation stops at the first fault it finds.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.message);
        EXPECT_EQ(lines[0].level, kErr);
    }
    logsink::clear();
    unsigned char *key = nullptr;
    int length = 0;
    // Every other argument is usable here, so the missing output pointer is the one cause.
    EXPECT_EQ(generate_password_based_key(password, 2, 1, salt, 4, 2, nullptr, &length), -1);
    EXPECT_TRUE(logsink::has(std::string(p) + "output key storage is NULL", kErr));
    EXPECT_EQ(generate_password_based_key(password, 2, 1, salt, 4, 2, &key, nullptr), -1);
    EXPECT_TRUE(logsink::has(std::string(p) + "output keylen storage is NULL", kErr));
    // A zero-length salt is not checked.
    EXPECT_EQ(generate_password_based_key(password, 2, 3, salt, 0, 2, &key, &length), 0);
    // Suite 3 has a 24-byte key, and the salt's length of 0 does not change that.
    EXPECT_EQ(length, 24);
    free(key);
}

// ---- Kept keys -------------------------------------------------------------------------

std::vector<unsigned char> derive(const zephyl_instance *h, int suite) {
    // Derives a fresh key from the instance's present inputs, as the yardstick for the key the
    // instance has kept. A failed derivation is recorded as a test failure and gives an empty
    // vector.
    unsigned char *key = nullptr;
    int length = 0;
    EXPECT_EQ(generate_password_based_key(h->password, h->password_length, suite, h->salt,
                                          h->salt_length, h->iterations, &key, &length),
              0);
    std::vector<unsigned char> bytes(key, key + length);
    free(key);
    return bytes;
}

// Reads the key through obtain_password_key, which hands out a pointer into storage the caller
// must not free. The bytes are copied, so a result stays comparable after the instance's inputs
// change.
std::vector<unsigned char> kept(const zephyl_instance *h, int suite) {
    const unsigned char *key = nullptr;
    int length = 0;
    // A refused key becomes an empty vector, which cannot be mistaken for a real one of 16, 24 or
    // 32 bytes.
    if (obtain_password_key(h, suite, &key, &length) != 0) return {};
    return std::vector<unsigned char>(key, key + length);
}

TEST_F(KeysTest, KeptKeysFollowEveryInput) {
    ASSERT_EQ(set_zephyl_password(handle, "c2EyvwF3IDZjr5B5f2Sg"), 0);  // "secret-password"
    // With the default (all-zero) salt and 1000 iterations, as `openssl kdf` gives it.
    EXPECT_EQ(kept(handle, 1), from_hex("992d6cea513c2aae9b43bd9b5a587ebf"
                                        "9d7dc0c1067de50308affcb1a3a0f087"));
    for (int suite = 1; suite <= 3; ++suite) {
        SCOPED_TRACE(suite);
        EXPECT_EQ(kept(handle, suite).size(), static_cast<size_t>(suite_key_length(suite)));
        EXPECT_EQ(kept(handle, suite), derive(handle, suite));
    }
    // Kept from before the salt changes, to show below that the new salt gives another key.
    auto before = kept(handle, 1);

    static const unsigned char salt[] = "NaCl-and-more";
    // The length 13 leaves out the literal's closing zero byte, which would otherwise be part of
    // the salt.
    ASSERT_EQ(set_zephyl_salt(handle, salt, 13), 0);
    // That the key differs shows the old one was dropped; that it equals a fresh derivation shows
    // the new one is right. Each changed input is tested for at least the second.
    EXPECT_NE(kept(handle, 1), before);
    EXPECT_EQ(kept(handle, 2), derive(handle, 2));
    auto salted = kept(handle, 3);

    ASSERT_EQ(set_zephyl_iterations_number(handle, 7), 0);
    EXPECT_NE(kept(handle, 3), salted);
    EXPECT_EQ(kept(handle, 3), derive(handle, 3));

    ASSERT_EQ(set_zephyl_password(handle, "YW5vdGhlcg=="), 0);
    EXPECT_EQ(kept(handle, 1), derive(handle, 1));

    // Keys are made when inputs change, not per token.
    logsink::clear();
    // Deriving a key writes log lines, so an empty log means that both keys came from storage.
    kept(handle, 1);
    kept(handle, 2);
    EXPECT_TRUE(logsink::lines().empty());
}

TEST_F(KeysTest, KeptKeysRepeatTheDerivationsFailures) {
    // Password whose first byte is zero: stored, available, every key fails.
    ASSERT_EQ(set_zephyl_password(handle, "AHB3"), 0);  // "\0pw"
    // The length counts the leading zero byte, so the password is stored whole.
    EXPECT_EQ(handle->password_length, 3);
    // The availability check goes by pointer and length and does not see the leading zero byte;
    // the refusal comes when a key is asked for.
    EXPECT_EQ(is_password_based_generation_available(handle), 1);
    // Suites 0 and 4 have no key of their own but still report the password, since the password is
    // checked before the suite.
    for (int suite = 0; suite <= 4; ++suite) {
        SCOPED_TRACE(suite);
        logsink::clear();
        const unsigned char *key = reinterpret_cast<const unsigned char *>(1);
        int length = 9;
        EXPECT_EQ(obtain_password_key(handle, suite, &key, &length), -1);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(length, 0);
        auto lines = logsink::lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "Cannot generate a password based key - password is empty");
    }
    // With "pw" as the password the earlier checks pass, and the suite itself becomes the reason
    // for the refusal.
    ASSERT_EQ(set_zephyl_password(handle, "cHc="), 0);
    const struct {
        int suite;
        const char *message;
    } suites[] = {
        {0, "Cannot generate a password based key for the NULL cipher suite"},
        {4, "Cannot generate a password based key - unhandled cipher suite 4"},
    };
    for (const auto &s : suites) {
        logsink::clear();
        const unsigned char *key = nullptr;
        int length = 0;
        EXPECT_EQ(obtain_password_key(handle, s.suite, &key, &length), -1);
        EXPECT_TRUE(logsink::has(s.message, kErr));
    }
    // No salt: the kept keys are gone.
    ASSERT_EQ(set_zephyl_salt(handle, nullptr, 0), 0);
    // The flags are read before any key is asked for, so it is the salt setter that withdraws the
    // old keys.
    for (int suite = 1; suite <= 3; ++suite) EXPECT_EQ(handle->derived_ok[suite], 0);
    logsink::clear();
    // The request repeats the reason for the failure in the log, although the keys were already
    // withdrawn when the salt was set.
    EXPECT_TRUE(kept(handle, 1).empty());
    EXPECT_TRUE(logsink::has("Cannot generate a password based key - salt is NULL", kErr));
}

// ---- Obfuscated passwords ----------------------------------------------------------------

TEST_F(KeysTest, ObfuscatedPasswordIsDecrypted) {
    use_obfuscation_settings();
    // Triple-DES-CBC with PKCS#5 padding under the key and IV above
    // (`openssl enc -des-ede3-cbc`).
    const struct {
        // The lengths cover the padding cases: 15 bytes take 1 byte of padding and 6 take 2, while
        // 8 bytes already fill a block and get a whole further one, 16 in total.
        const char *text;
        const char *password;
    } cases[] = {
        {"sNdTFuBxjkPXoj9sFaW1SB==", "secret-password"},
        {"sU2JZuG9PAc=", "agent!"},
        {"pLivsXH/JG2OokR/stUyKw==", "12345678"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.password);
        logsink::clear();
        EXPECT_EQ(set_zephyl_obfuscated_password(handle, c.text), 0);
        EXPECT_EQ(password_of(handle), c.password);
        EXPECT_TRUE(logsink::has("Decrypting the password via 3DES-168...", kInfo));
        EXPECT_TRUE(
            logsink::has("Converting DES keys into the architecture dependent format...", kInfo));
        EXPECT_TRUE(logsink::has("Succeeded to decrypt the password", kInfo));
        // The loop runs by reference, so comparing addresses finds the first case. It has no
        // password to replace and gives no warning; each later case gives one.
        EXPECT_EQ(logsink::count(kWarning), &c == &cases[0] ? 0 : 1);  // replaced password
        // The kept key must come from the decrypted password and not from the encrypted bytes that
        // were stored before it.
        EXPECT_EQ(kept(handle, 2), derive(handle, 2));
    }
}

TEST_F(KeysTest, ObfuscatedPasswordFailures) {
    // Decoded length 12.
    use_obfuscation_settings();
    // The 16 Base64 characters decode to 12 bytes, which leaves 4 over after one 8-byte DES block.
    EXPECT_EQ(set_zephyl_obfuscated_password(handle, "c2VjcmV0c2VjcmV0"), -1);
    EXPECT_TRUE(
        logsink::has("Cannot decrypt the password - the encrypted password's size is "
                     "not a multiple of DES block size",
                     kErr));
    // A failed call does not bring back an earlier password: the decoded but still encrypted bytes
    // stay in the instance, so callers must heed the -1.
    EXPECT_EQ(handle->password_length, 12);  // left in place
    EXPECT_FALSE(logsink::contains("Succeeded to set password"));

    // Wrong padding after decryption: the bytes stay stored, keys follow them.
    logsink::clear();
    // Decodes to exactly one block, so the size check passes and the failure comes from the
    // padding.
    EXPECT_EQ(set_zephyl_obfuscated_password(handle, "6vx1zZps1+w="), -1);
    EXPECT_TRUE(logsink::contains("Cannot unpadd - "));
    EXPECT_EQ(password_of(handle), "abcdefgh");
    // Even after the failure, password and kept key agree with each other.
    EXPECT_EQ(kept(handle, 1), derive(handle, 1));

    // Without the deployment's key and IV.
    deployment.have_obfuscation = false;
    logsink::clear();
    // This text is one that decrypts under the test's key and IV, so only the missing settings can
    // make it fail.
    EXPECT_EQ(set_zephyl_obfuscated_password(handle, "sU2JZuG9PAc="), -1);
    EXPECT_TRUE(
        logsink::has("Cannot decrypt the password - the deployment settings "
                     "ZEPHYL_OBFUSCATION_KEY and ZEPHYL_OBFUSCATION_IV are not set",
                     kErr));

    logsink::clear();
    EXPECT_EQ(decrypt_password(nullptr), -1);
    EXPECT_TRUE(
        logsink::has("Cannot decrypt the password - the ZPH API instance handle is null", kErr));
    // Takes the password away, so the next call gets past the handle check and fails on the
    // missing password.
    release_password(handle);
    EXPECT_EQ(decrypt_password(handle), -1);
    EXPECT_TRUE(
        logsink::has("Cannot decrypt the password - the encrypted password is not defined", kErr));
}

// ---- DES key checks -------------------------------------------------------------------------

TEST_F(KeysTest, DesKeyPartsAreCheckedForParityAndWeakness) {
    // Every byte has an odd number of one bits, for instance 0x01 with one and 0xef with seven, so
    // this part draws no warning and each case can change a single part.
    const std::string good = "0123456789abcdef";
    // Each key is three parts of 16 hex digits, which the warnings number 0 to 2. Changing a last
    // byte from ef to ee takes it from seven one bits to six, hence the parity warning. In the
    // last case 1e and 0f differ from the weak key's 1f and 0e in the lowest bit only, so both
    // warnings apply.
    const struct {
        std::string key;  // 48 hex digits
        std::vector<std::string> warnings;
    } cases[] = {
        {good + "23456789abcdef01" + "456789abcdef0123", {}},
        {"0101010101010101" + good + good, {"DES key 0 is weak"}},
        {good + "fefefefefefefefe" + good, {"DES key 1 is weak"}},
        {good + good + "e0e0e0e0f1f1f1f1", {"DES key 2 is weak"}},
        {good + "1f1f1f1f0e0e0e0e" + good, {"DES key 1 is weak"}},
        {good + good + "01fe01fe01fe01fe", {"DES key 2 is weak"}},  // semi-weak
        {"1fe01fe00ef10ef1" + good + good, {"DES key 0 is weak"}},
        {good + "e0fee0fef1fef1fe" + good, {"DES key 1 is weak"}},
        {good + good + "0123456789abcdee", {"DES key 2 is not of odd parity"}},
        // Parity bits do not take part in the cipher: still the weak key.
        {good + "0000000000000000" + good, {"DES key 1 is not of odd parity", "DES key 1 is weak"}},
        {"0000000000000000" + good + "1e1e1e1e0f0f0f0f",
         {"DES key 0 is not of odd parity", "DES key 0 is weak", "DES key 2 is not of odd parity",
          "DES key 2 is weak"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        logsink::clear();
        auto key = from_hex(c.key);
        ASSERT_EQ(key.size(), 24u);
        check_des_key_parts(key.data());
        std::vector<std::string> warnings;
        for (const auto &line : logsink::lines())
            if (line.level == kWarning) warnings.push_back(line.text);
        // Compares the order too: part by part, and within a part parity before weakness.
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_TRUE(
            logsink::has("Converting DES keys into the architecture dependent format...", kInfo));
    }
}

// ---- Random IVs ----------------------------------------------------------------------------

// IVs come from a block per thread: a child process must not hand out the
// bytes its parent hands out next.
TEST(RandomIvBlocks, AForkedChildDrawsOtherBytesThanItsParent) {
    unsigned char first[16], parent[16];
    // Without this draw there would be nothing in the thread's block for the child to inherit, and
    // the test would pass trivially.
    ASSERT_EQ(generate_random_ivec(first, 16), 0);  // the block is filled
    // The child works on its own copy of memory, so its bytes come back through the output string
    // and not through a captured variable.
    forked::ChildResult child = forked::run_in_child([](std::string &output) {
        unsigned char drawn[16];
        if (generate_random_ivec(drawn, 16) != 0) return false;
        output.assign(reinterpret_cast<const char *>(drawn), sizeof drawn);
        return true;
    });
    ASSERT_TRUE(child.succeeded);
    ASSERT_EQ(child.output.size(), 16u);
    // The parent draws after the child has finished. These are the bytes the child would have got
    // as well, had it gone on using the inherited block.
    ASSERT_EQ(generate_random_ivec(parent, 16), 0);
    EXPECT_NE(memcmp(parent, child.output.data(), 16), 0);
}

TEST(RandomIvBlocks, ThreadsNeverShareBytes) {
    // 600 draws of 16 bytes are 9600 bytes for each thread.
    constexpr int kThreads = 8, kDraws = 600;  // several blocks per thread
    // Sized before the threads start, and each thread appends to its own element only, so no lock
    // is needed.
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            unsigned char iv[16];
            for (int i = 0; i < kDraws; ++i) {
                // A failed draw ends the thread early; the count of its results, checked after the
                // join, then falls short.
                if (generate_random_ivec(iv, 16) != 0) return;
                drawn[t].emplace_back(reinterpret_cast<char *>(iv), sizeof iv);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto &ivs : drawn) {
        EXPECT_EQ(ivs.size(), static_cast<size_t>(kDraws));
        all.insert(ivs.begin(), ivs.end());
    }
    // A set keeps one copy of equal values, so a single repeat among the 8 * 600 = 4800 draws
    // would make it smaller.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws));
}

TEST_F(KeysTest, RandomIv) {
    unsigned char iv[16] = {};
    unsigned char other[16] = {};
    EXPECT_EQ(generate_random_ivec(iv, 16), 0);
    EXPECT_EQ(generate_random_ivec(other, 16), 0);
    EXPECT_NE(memcmp(iv, other, 16), 0);
    EXPECT_TRUE(logsink::has("Generating a random IV initialization vector...", kInfo));
    // The generator is checked until it is found seeded, then no more.
    logsink::clear();
    // The two draws above have already been through the seeding check, so this one must not
    // mention the generator again.
    EXPECT_EQ(generate_random_ivec(iv, 16), 0);
    EXPECT_FALSE(logsink::contains("OpenSSL PRNG"));
    // The IV goes into the token: only its length is logged.
    std::string hex;
    char digits[3];
    for (unsigned char b : other) {
        snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    EXPECT_TRUE(logsink::has("Randomly generated IV: 16 bytes", kInfo));
    EXPECT_FALSE(logsink::contains(hex.substr(0, 8)));

    logsink::clear();
    // A length of 0 is refused although the buffer is usable; below, a null buffer is refused
    // although the length is.
    EXPECT_EQ(generate_random_ivec(iv, 0), -1);
    EXPECT_TRUE(
        logsink::has("Cannot generate cryptographically strong pseudo-random IV buffer "
                     "- length of buffer is NULL",
                     kErr));
    EXPECT_EQ(generate_random_ivec(nullptr, 8), -1);
    EXPECT_TRUE(
        logsink::has("Cannot generate cryptographically strong pseudo-random IV buffer "
                     "- buffer is NULL",
                     kErr));
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// The token ciphers and MAC against published vectors and independent
// computations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "internal.h"
#include "log_sink.h"
#include "token.h"

namespace {

// Checks the block ciphers and the token MAC below the level of the token format. Hex constants,
// such as this four-block plaintext shared by both AES rows, become bytes through from_hex and
// pass through cbc_crypt in both directions in one buffer, while the suite table is compared with
// what OpenSSL reports. The MAC tests match two fixed digests and then alter inputs to see the
// digest change. There is no fixture here, so the one test that reads the log sets and restores
// the verbosity itself.
const char kSp80038aPlaintext[] =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";

// One known answer in hex. cbc_crypt neither adds nor removes padding, so plaintext and ciphertext
// have the same length and must be whole blocks.
struct CbcVector {
    const char *name;
    // The suite fixes the sizes of the next two fields: suite 1 has a 32-byte key, suite 2 a
    // 16-byte key, both with a 16-byte IV, and suite 3 a 24-byte key with an 8-byte IV.
    int suite;
    const char *key;
    const char *iv;
    const char *plaintext;
    const char *ciphertext;
};

// The two suite 3 rows share key and plaintext and differ only in the IV, so their different
// ciphertexts show that the IV takes part.
const CbcVector kCbcVectors[] = {
    // NIST SP 800-38A F.2.1 CBC-AES128.Encrypt
    {"SP 800-38A F.2.1", 2, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     kSp80038aPlaintext,
     "7649abac8119b246cee98e9b12e9197d"
     "5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    // NIST SP 800-38A F.2.5 CBC-AES256.Encrypt
    {"SP 800-38A F.2.5", 1, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kSp80038aPlaintext,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
     "9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461"
     "b2eb05e2c39be9fcda6c19078c6a9d1b"},
    // NIST SP 800-67 TDEA example (three keys, "The qufck brown fox jump"):
    // with a zero IV the first CBC block is the published ECB block
    // a826fd8ce53b855f; the rest from `openssl enc -des-ede3-cbc -nopad`.
    {"SP 800-67 example, CBC zero IV", 3, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "0000000000000000", "54686520717566636b2062726f776e20666f78206a756d70",
     "a826fd8ce53b855f854b649a0a3903c970d563820afe8b35"},
    {"SP 800-67 keys, CBC with IV", 3, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "f69f2445df4f9b17", "54686520717566636b2062726f776e20666f78206a756d70",
     "a5c282bad0de3774becd2e04386b589fb5057d8552fc4336"},
};

TEST(CbcCrypt, PublishedVectorsBothWays) {
    for (const CbcVector &v : kCbcVectors) {
        SCOPED_TRACE(v.name);
        auto key = from_hex(v.key);
        auto iv = from_hex(v.iv);
        auto iv_before = iv;
        auto plaintext = from_hex(v.plaintext);
        auto ciphertext = from_hex(v.ciphertext);
        // cbc_crypt receives bare pointers without lengths, so a vector of the wrong size would
        // make it read past the end; the test stops here instead.
        ASSERT_EQ(key.size(), static_cast<size_t>(suite_key_length(v.suite)));
        ASSERT_EQ(iv.size(), static_cast<size_t>(suite_iv_length(v.suite)));

        // The cipher overwrites its input, so it works on a copy and the plaintext stays available
        // for the comparison after decryption.
        auto buffer = plaintext;
        ASSERT_EQ(cbc_crypt(v.suite, key.data(), iv.data(), buffer.data(),
                            static_cast<int>(buffer.size()), true),
                  0);
        EXPECT_EQ(buffer, ciphertext);
        // Decrypts the ciphertext just produced with the same IV buffer. This only works if the
        // encryption left the IV alone, which the last check confirms.
        ASSERT_EQ(cbc_crypt(v.suite, key.data(), iv.data(), buffer.data(),
                            static_cast<int>(buffer.size()), false),
                  0);
        EXPECT_EQ(buffer, plaintext);
        EXPECT_EQ(iv, iv_before) << "the IV is not changed";
    }
}

// Each row's lengths are those of the cipher OpenSSL fetches for it.
TEST(CipherSuiteTable, RowsAgreeWithTheFetchedCiphers) {
    for (const CipherSuite &row : kCipherSuites) {
        SCOPED_TRACE(row.id);
        const EVP_CIPHER *cipher = suite_cipher(row.id);
        // A row that names no cipher must give a null pointer, and the OpenSSL getters below must
        // not be called with it.
        if (row.cipher_fetch == nullptr) {
            EXPECT_EQ(cipher, nullptr);
            continue;
        }
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(EVP_CIPHER_get_key_length(cipher), row.key_length);
        EXPECT_EQ(EVP_CIPHER_get_iv_length(cipher), row.iv_length);
        EXPECT_EQ(EVP_CIPHER_get_block_size(cipher), row.block_size);
        EXPECT_EQ(EVP_CIPHER_get_mode(cipher), EVP_CIPH_CBC_MODE);
    }
}

TEST(CbcCrypt, RefusesWhatItCannotCipher) {
    // 32 bytes, enough for each suite tried here; suite 3 needs only 24 of them.
    auto key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    unsigned char iv[16] = {};
    unsigned char buffer[32] = {};
    EXPECT_EQ(cbc_crypt(1, key.data(), iv, buffer, 15, true), -1);  // not whole blocks
    EXPECT_EQ(cbc_crypt(3, key.data(), iv, buffer, 12, false), -1);
    EXPECT_EQ(cbc_crypt(0, key.data(), iv, buffer, 16, true), -1);  // no cipher
    EXPECT_EQ(cbc_crypt(4, key.data(), iv, buffer, 16, true), -1);
    EXPECT_EQ(cbc_crypt(1, nullptr, iv, buffer, 16, true), -1);
    EXPECT_EQ(cbc_crypt(1, key.data(), nullptr, buffer, 16, true), -1);
    // Zero bytes are zero whole blocks: the call succeeds with nothing to do, whereas 15 bytes are
    // refused.
    EXPECT_EQ(cbc_crypt(1, key.data(), iv, buffer, 0, true), 0);
    // 3DES needs whole 8-byte blocks only.
    EXPECT_EQ(cbc_crypt(3, key.data(), iv, buffer, 24, true), 0);
}

// A key schedule that cannot be built is reported before the cipher's
// progress line, which then never appears.
TEST(CryptPayload, KeyScheduleFailureComesBeforeTheProgressLine) {
    const struct {
        int suite;
        bool encrypt;
        const char *converting;
        const char *failure;
    } cases[] = {
        {1, false, "Converting AES-256 key into the architecture dependent format...",
         "Cannot set the decryption key for AES-256 - unhandled error 0"},
        {2, true, "Converting AES-128 key into the architecture dependent format...",
         "Cannot set the encryption key for AES-128 - unhandled error 0"},
    };
    // The "Converting" line is only a progress message, so the verbosity has to be raised for it
    // to be logged.
    set_zephyl_verbose_level(5);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failure);
        logsink::clear();
        TokenKey no_key("Cleaning up and releasing the key...");  // holds nothing
        unsigned char iv[16] = {};
        unsigned char buffer[16] = {};
        EXPECT_EQ(crypt_payload(c.suite, no_key, iv, buffer, 16, c.encrypt), -1);
        auto lines = logsink::lines();
        // Exactly two lines means that no progress line of the cipher followed. The assertion also
        // guards the indexing below.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, c.converting);
        EXPECT_EQ(lines[1].text, c.failure);
        EXPECT_EQ(lines[1].level, logsink::kErr);
    }
    set_zephyl_verbose_level(0);
    logsink::clear();
}

// ---- Token MAC --------------------------------------------------------------------------

std::vector<unsigned char> mac_of(int suite, const std::vector<unsigned char> &key, uint8_t version,
                                  const std::vector<unsigned char> &iv, const std::string &text) {
    unsigned char out[kMacLength];
    // An empty IV is passed as null with length 0, the form that suite 0 needs.
    EXPECT_EQ(token_mac(suite, key.data(), static_cast<int>(key.size()), version,
                        iv.empty() ? nullptr : iv.data(), static_cast<int>(iv.size()), nullptr, 0,
                        text.data(), static_cast<int>(text.size()), out),
              0);
    return std::vector<unsigned char>(out, out + kMacLength);
}

TEST(TokenMac, MatchesIndependentComputations) {
    // HMAC-SHA1 over 01 01 | 000102..0f | "hello" with the key 00..1f, and
    // SHA-1 over 01 00 | "hello" (`openssl dgst -sha1 -mac HMAC`, `sha1sum`).
    auto key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    auto iv = from_hex("000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(mac_of(1, key, 1, iv, "hello"), from_hex("622883115a5da267eb6f80ecb4aca550122bb691"));
    EXPECT_EQ(mac_of(0, {}, 1, {}, "hello"), from_hex("a12a81bf6a82e6b9f89e5a3eea173afa0b3502de"));
}

TEST(TokenMac, CoversVersionSuiteIvAndText) {
    auto key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    auto iv = from_hex("000102030405060708090a0b0c0d0e0f");
    const std::string text = "subject=alice\nmail=alice@example.org\n";
    auto base = mac_of(2, key, 1, iv, text);
    EXPECT_EQ(mac_of(2, key, 1, iv, text), base) << "deterministic";
    EXPECT_NE(mac_of(2, key, 0, iv, text), base);
    // Suite 1 takes a 32-byte key, so the 16-byte key is written twice; the key length and the
    // suite both differ from the base here.
    EXPECT_NE(
        mac_of(1, from_hex("2b7e151628aed2a6abf7158809cf4f3c2b7e151628aed2a6abf7158809cf4f3c"), 1,
               iv, text),
        base);
    for (size_t i = 0; i < iv.size(); ++i) {
        // A fresh copy in each round keeps the change to one bit of one byte, so each position is
        // shown to matter by itself.
        auto changed = iv;
        changed[i] ^= 0x01;
        EXPECT_NE(mac_of(2, key, 1, changed, text), base) << "IV byte " << i;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        std::string changed = text;
        changed[i] ^= 0x20;
        EXPECT_NE(mac_of(2, key, 1, iv, changed), base) << "text byte " << i;
    }
    auto other_key = key;
    other_key[15] ^= 1;
    EXPECT_NE(mac_of(2, other_key, 1, iv, text), base);
    // An empty text is allowed (nothing of it is fed).
    unsigned char out[kMacLength];
    // A null text is accepted together with length 0. The two calls below fail because suite 4
    // doesn't exist and because suite 1 has no key.
    EXPECT_EQ(token_mac(2, key.data(), 16, 1, iv.data(), 16, nullptr, 0, nullptr, 0, out), 0);
    EXPECT_EQ(token_mac(4, key.data(), 16, 1, iv.data(), 16, nullptr, 0, nullptr, 0, out), -1);
    EXPECT_EQ(token_mac(1, nullptr, 0, 1, iv.data(), 16, nullptr, 0, nullptr, 0, out), -1);
}

}  // namespace

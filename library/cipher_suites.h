/* SPDX-License-Identifier: Apache-2.0 */
// cipher_suites.h - the token cipher suites, one row each: everything the
// library's parts need to know about a suite is read from this table.
#ifndef ZEPHYL_CIPHER_SUITES_H
#define ZEPHYL_CIPHER_SUITES_H

#include <cstdint>

// The message family: how log lines name a suite's cipher.
enum class CipherFamily { kNone, kAes, kTripleDes };

struct CipherSuite {
    int32_t id;                // the byte in the token
    const char *name;          // as zephyl_get_cipher_suite_name() returns it
    int key_length;            // PBKDF2 key bytes; 0 for the null suite
    int iv_length;             // bytes of the token's IV
    int block_size;            // CBC block; the payload is a whole number of blocks
    const char *cipher_fetch;  // EVP_CIPHER_fetch() name; null for the null suite
    CipherFamily family;
    const char *label;  // the cipher as the en- and decryption lines name it
};

inline constexpr CipherSuite kCipherSuites[] = {
    {0, "null (test case)", 0, 0, 0, nullptr, CipherFamily::kNone, nullptr},
    {1, "AES, key size 256 bits, CBC mode, PKCS5 padding", 32, 16, 16, "AES-256-CBC",
     CipherFamily::kAes, "AES-256"},
    {2, "AES, key size 128 bits, CBC mode, PKCS5 padding", 16, 16, 16, "AES-128-CBC",
     CipherFamily::kAes, "AES-128"},
    {3, "Triple DES, key size 168 bits, CBC mode, PKCS5 padding", 24, 8, 8, "DES-EDE3-CBC",
     CipherFamily::kTripleDes, "3DES-168"},
};

inline constexpr int kCipherSuiteCount = sizeof kCipherSuites / sizeof kCipherSuites[0];

// The row of suite `id`, or null for an unknown id.
constexpr const CipherSuite *find_cipher_suite(int id) {
    for (const CipherSuite &row : kCipherSuites)
        if (row.id == id) return &row;
    return nullptr;
}

// The family as the payload length check names it.
constexpr const char *family_text(CipherFamily family) {
    return family == CipherFamily::kAes ? "AES" : family == CipherFamily::kTripleDes ? "DES" : "";
}

// A suite whose key is derived from the instance's password (every
// encrypting suite).
constexpr bool has_password_key(const CipherSuite *row) {
    return row != nullptr && row->key_length > 0;
}

// The ids run 0..count-1, so a per-suite array is indexed by id.
constexpr bool ids_are_indices() {
    for (int i = 0; i < kCipherSuiteCount; ++i)
        if (kCipherSuites[i].id != i) return false;
    return true;
}
static_assert(ids_are_indices(), "cipher suite ids index the per-suite arrays");

constexpr int longest_key() {
    int longest = 0;
    for (const CipherSuite &row : kCipherSuites)
        if (row.key_length > longest) longest = row.key_length;
    return longest;
}

#endif  // ZEPHYL_CIPHER_SUITES_H

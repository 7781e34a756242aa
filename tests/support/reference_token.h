/* SPDX-License-Identifier: Apache-2.0 */
// A small, independent encoder and decoder of Zephyl token texts for tests
// and for making fuzz seeds. It is written directly from the token layout
// with OpenSSL EVP and zlib and shares no code with the library, so a token
// that both sides accept shows that the library agrees with the format, not
// merely with itself.
//
// Layout: "ZPH", version, suite, MAC[20], IV length, IV, key-info length,
// key info, payload length (2 bytes, big-endian), payload. The payload is
// the zlib stream of the text, PKCS#5-padded and CBC-encrypted for suites
// 1-3. The MAC is HMAC-SHA1 (suites 1-3) or SHA-1 (suite 0) over version,
// suite, IV, key info and the uncompressed text.
#ifndef VL_TEST_REFERENCE_TOKEN_H
#define VL_TEST_REFERENCE_TOKEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reftoken {

using Bytes = std::vector<uint8_t>;

// Byte offsets of the fixed fields.
constexpr size_t kVersionOffset = 3;
constexpr size_t kSuiteOffset = 4;
constexpr size_t kMacOffset = 5;
constexpr size_t kMacLength = 20;
constexpr size_t kIvLengthOffset = 25;
constexpr size_t kIvOffset = 26;

int iv_length(int suite);   // 0, 16, 16, 8
int key_length(int suite);  // 0, 32, 16, 24
int block_size(int suite);  // 1 (no cipher), 16, 16, 8

// PBKDF2-HMAC-SHA1 key of the suite's length.
Bytes derive_key(const Bytes &password, const Bytes &salt, int iterations, int suite);

// What goes into a token. Fields left empty get sensible values: a random
// IV of the suite's length; no key info.
struct Fields {
    uint8_t version = 1;
    uint8_t suite = 1;
    std::string text;      // uncompressed payload text
    int level = -1;        // zlib level
    int window_bits = 15;  // zlib window of the stream
    Bytes key;             // cipher and HMAC key, suites 1-3
    Bytes iv;              // empty: random of the suite's length
    Bytes keyinfo;         // written as is (the library refuses it)
};

// zlib stream of text (empty text gives an empty result).
Bytes compress(const std::string &text, int level, int window_bits = 15);
// PKCS#5-padded CBC encryption of data with the suite's cipher (empty on a
// wrong key or IV length).
Bytes encrypt(int suite, const Bytes &key, const Bytes &iv, const Bytes &data);
// MAC over version, suite, IV, key info and text.
Bytes mac(const Fields &fields, const Bytes &iv);
// The binary structure, and its token text.
Bytes build_structure(const Fields &fields);
std::string build_text(const Fields &fields);

// Builds a structure from explicit parts, for malformed tokens: nothing is
// checked, lengths are written as given (payload_length < 0: the real size).
Bytes assemble(uint8_t version, uint8_t suite, const Bytes &mac, const Bytes &iv,
               const Bytes &keyinfo, const Bytes &payload, int payload_length = -1,
               int iv_length_field = -1);

// Modified URL-safe Base64: alphabet "-_", padding '*'.
std::string to_text(const Bytes &structure);
// Inverse of to_text; false for a text that is not modified Base64.
bool from_text(const std::string &text, Bytes *structure);

struct Opened {
    uint8_t version = 0;
    uint8_t suite = 0;
    Bytes iv;
    std::string text;
};

// Verifies and opens a token text with the given key (ignored for suite 0).
// On failure returns false and says why in *why.
bool open(const std::string &token_text, const Bytes &key, Opened *out, std::string *why);

}  // namespace reftoken

#endif

// SPDX-License-Identifier: Apache-2.0
#include "reference_token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <memory>

namespace reftoken {
namespace {

// Builds Zephyl token texts and opens them again, using OpenSSL for keys, ciphers and digests and
// zlib for the payload. Building compresses the text, encrypts it unless the suite is 0, computes
// the MAC over the uncompressed text, lays out the bytes and turns them into modified Base64.
// Opening runs the same steps backwards and can check the MAC only at the end, once the text has
// been recovered. Both directions share the cipher helper, the MAC function and the length tables
// by suite, so a change to one of these affects both. No state is kept between calls.
template <class T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
// The release function is a template argument, so the pointer carries no extra data and early
// returns still free the OpenSSL object.
template <class T, void (*F)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, F>>;

using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Mac = Owned<EVP_MAC, EVP_MAC_free>;
using MacCtx = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const EVP_CIPHER *cipher_of(int suite) {
    switch (suite) {
        case 1:
            return EVP_aes_256_cbc();
        case 2:
            return EVP_aes_128_cbc();
        case 3:
            return EVP_des_ede3_cbc();
        // Suite 0 and unknown numbers have no cipher, which makes cbc() fail.
        default:
            return nullptr;
    }
}

// Encrypts or decrypts with the cipher's own PKCS#5 padding.
bool cbc(int suite, const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt, Bytes *out) {
    // EVP takes key and IV as bare pointers without lengths, so a short vector would be read past
    // its end unless the sizes are compared first.
    const EVP_CIPHER *cipher = cipher_of(suite);
    if (!cipher || key.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) ||
        iv.size() != static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher)))
        return false;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Padding adds at most one block of 16 bytes, so 32 spare bytes are enough: 300 bytes encrypt
    // to 304 with AES.
    out->assign(in.size() + 32, 0);
    int n = 0, tail = 0;
    // When decrypting, the final call is where malformed padding shows, for example after a wrong
    // key.
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt) ||
        !EVP_CipherUpdate(ctx.get(), out->data(), &n, in.data(), static_cast<int>(in.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), out->data() + n, &tail))
        return false;
    out->resize(static_cast<size_t>(n + tail));
    return true;
}

bool inflate_all(const Bytes &in, std::string *text) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef *>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    text->clear();
    int rc = Z_OK;
    // Each round drains up to 4096 bytes. Truncated input ends the loop too: once nothing is left
    // to consume, inflate reports Z_BUF_ERROR instead of Z_OK.
    while (rc == Z_OK) {
        unsigned char chunk[4096];
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        text->append(reinterpret_cast<char *>(chunk), sizeof chunk - stream.avail_out);
    }
    // Input left over after the end of the stream counts as failure, so trailing bytes in a
    // payload are refused.
    bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete;
}

void put(Bytes *out, const Bytes &bytes) { out->insert(out->end(), bytes.begin(), bytes.end()); }

}  // namespace

int iv_length(int suite) { return suite == 1 || suite == 2 ? 16 : suite == 3 ? 8 : 0; }
int key_length(int suite) { return suite == 1 ? 32 : suite == 2 ? 16 : suite == 3 ? 24 : 0; }
int block_size(int suite) { return suite == 1 || suite == 2 ? 16 : suite == 3 ? 8 : 1; }

Bytes derive_key(const Bytes &password, const Bytes &salt, int iterations, int suite) {
    Bytes key(static_cast<size_t>(key_length(suite)));
    // A suite without a key length gives an empty key, the same result as a failed derivation.
    if (key.empty() || !PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password.data()),
                                          static_cast<int>(password.size()), salt.data(),
                                          static_cast<int>(salt.size()), iterations, EVP_sha1(),
                                          static_cast<int>(key.size()), key.data()))
        return {};
    return key;
}

Bytes compress(const std::string &text, int level, int window_bits) {
    // zlib would produce a few bytes even for empty text; here an empty text means an empty
    // payload, which open() accepts without inflating.
    if (text.empty()) return {};
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    Bytes out(deflateBound(&stream, text.size()));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? out : Bytes{};
}

// An empty result can only mean failure, because padding turns even empty data into one full
// block.
Bytes encrypt(int suite, const Bytes &key, const Bytes &iv, const Bytes &data) {
    Bytes out;
    return cbc(suite, key, iv, data, true, &out) ? out : Bytes{};
}

// The input order is part of the format. Compression settings don't influence the result, since
// the text goes in uncompressed.
Bytes mac(const Fields &fields, const Bytes &iv) {
    Bytes input{fields.version, fields.suite};
    put(&input, iv);
    put(&input, fields.keyinfo);
    input.insert(input.end(), fields.text.begin(), fields.text.end());
    Bytes digest(kMacLength);
    // Suite 0 has no key, so its MAC is a plain SHA-1 digest that also fills the 20 bytes.
    if (fields.suite == 0) {
        unsigned int n = 0;
        EVP_Digest(input.data(), input.size(), digest.data(), &n, EVP_sha1(), nullptr);
        return digest;
    }
    Mac hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    MacCtx ctx(hmac ? EVP_MAC_CTX_new(hmac.get()) : nullptr);
    char sha1[] = "SHA1";
    // Length 0 tells OpenSSL to measure the string itself.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha1, 0),
                           OSSL_PARAM_construct_end()};
    size_t n = 0;
    if (!ctx || !EVP_MAC_init(ctx.get(), fields.key.data(), fields.key.size(), params) ||
        !EVP_MAC_update(ctx.get(), input.data(), input.size()) ||
        !EVP_MAC_final(ctx.get(), digest.data(), &n, digest.size()))
        return {};
    return digest;
}

Bytes assemble(uint8_t version, uint8_t suite, const Bytes &mac_bytes, const Bytes &iv,
               const Bytes &keyinfo, const Bytes &payload, int payload_length,
               int iv_length_field) {
    Bytes out{'Z', 'P', 'H', version, suite};
    put(&out, mac_bytes);
    out.push_back(static_cast<uint8_t>(iv_length_field < 0 ? iv.size() : iv_length_field));
    put(&out, iv);
    out.push_back(static_cast<uint8_t>(keyinfo.size()));
    put(&out, keyinfo);
    size_t length = payload_length < 0 ? payload.size() : static_cast<size_t>(payload_length);
    // High byte first: a length of 300 is written as 1, 44.
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xff));
    put(&out, payload);
    return out;
}

Bytes build_structure(const Fields &fields) {
    Bytes iv = fields.iv;
    // The IV is settled before anything else because encryption, MAC and layout must all use the
    // same bytes.
    if (iv.empty() && !fields.text.empty()) {
        iv.resize(static_cast<size_t>(iv_length(fields.suite)));
        if (!iv.empty()) RAND_bytes(iv.data(), static_cast<int>(iv.size()));
    }
    Bytes payload = compress(fields.text, fields.level, fields.window_bits);
    if (fields.suite != 0 && !payload.empty()) {
        Bytes encrypted;
        if (!cbc(fields.suite, fields.key, iv, payload, true, &encrypted)) return {};
        payload.swap(encrypted);
    }
    return assemble(fields.version, fields.suite, mac(fields, iv), iv, fields.keyinfo, payload);
}

std::string build_text(const Fields &fields) { return to_text(build_structure(fields)); }

// Three bytes become four characters, and a short last group is filled with '*': "ZPH" gives
// "WlBI", while "Z" alone gives "Wg**".
std::string to_text(const Bytes &structure) {
    std::string text;
    for (size_t i = 0; i < structure.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(structure[i]) << 16;
        size_t left = structure.size() - i;
        if (left > 1) group |= static_cast<uint32_t>(structure[i + 1]) << 8;
        if (left > 2) group |= structure[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '*';
        text += left > 2 ? kAlphabet[group & 63] : '*';
    }
    return text;
}

bool from_text(const std::string &text, Bytes *structure) {
    structure->clear();
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '*') ++padding;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        // Searching exactly 64 characters keeps the terminating NUL out of the alphabet; a '*'
        // before the trailing padding is refused here as well.
        const char *at = std::char_traits<char>::find(kAlphabet, 64, text[i]);
        if (!at) return false;
        bits = (bits << 6) | static_cast<uint32_t>(at - kAlphabet);
        count += 6;
        // For "Wg**", the values 22 and 32 make 12 bits, 1440; shifting out the 4 surplus bits
        // yields 90, the letter 'Z'. Older bits overflowing at the top of the accumulator do no
        // harm, as fewer than 8 are still pending.
        if (count >= 8) {
            count -= 8;
            structure->push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return true;
}

// The fields of *out are filled along the way, so they are meaningful only when the result is
// true.
bool open(const std::string &token_text, const Bytes &key, Opened *out, std::string *why) {
    Bytes s;
    if (!from_text(token_text, &s)) return *why = "not modified Base64", false;
    if (s.size() < kIvOffset || s[0] != 'Z' || s[1] != 'P' || s[2] != 'H')
        return *why = "bad magic or too short", false;
    out->version = s[kVersionOffset];
    out->suite = s[kSuiteOffset];
    if (out->version > 1 || out->suite > 3) return *why = "bad version or suite", false;
    size_t ivlen = s[kIvLengthOffset];
    if (static_cast<int>(ivlen) != iv_length(out->suite)) return *why = "bad IV length", false;
    size_t at = kIvOffset + ivlen;
    // Three more bytes must exist before they are read: the key-info length and the two-byte
    // payload length.
    if (s.size() < at + 3) return *why = "too short", false;
    out->iv.assign(s.begin() + kIvOffset, s.begin() + static_cast<long>(at));
    if (s[at] != 0) return *why = "key info present", false;
    size_t length = (static_cast<size_t>(s[at + 1]) << 8) | s[at + 2];
    at += 3;
    if (s.size() != at + length) return *why = "payload length does not match the structure", false;
    Bytes payload(s.begin() + static_cast<long>(at), s.end());
    if (out->suite != 0 && !payload.empty()) {
        Bytes plain;
        if (!cbc(out->suite, key, out->iv, payload, false, &plain))
            return *why = "decryption or padding failed", false;
        payload.swap(plain);
    }
    out->text.clear();
    if (!payload.empty() && !inflate_all(payload, &out->text))
        return *why = "not a complete zlib stream", false;
    // Key info stays empty, matching the check above that refused any.
    Fields fields;
    fields.version = out->version;
    fields.suite = out->suite;
    fields.text = out->text;
    fields.key = key;
    Bytes expected = mac(fields, out->iv);
    // The size is compared first because mac() returns an empty vector on failure, which must not
    // be read for 20 bytes.
    if (expected.size() != kMacLength ||
        CRYPTO_memcmp(expected.data(), s.data() + kMacOffset, kMacLength) != 0)
        return *why = "MAC mismatch", false;
    return true;
}

}  // namespace reftoken

// SPDX-License-Identifier: Apache-2.0
// crypto.cpp - the token ciphers (CBC without the cipher's own padding) and
// the token MAC, over OpenSSL 3's EVP interfaces.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>

#include "internal.h"

namespace {

using MacCtx = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using DigestCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

struct MacInput {
    uint8_t version;
    uint8_t suite;
    const unsigned char *iv;
    int iv_length;
    const unsigned char *keyinfo;
    int keyinfo_length;
    const char *text;
    int text_length;
};

template <class Update>
bool feed(const MacInput &in, Update update) {
    if (!update(&in.version, 1) || !update(&in.suite, 1)) return false;
    if (in.iv != nullptr && in.iv_length > 0 && !update(in.iv, in.iv_length)) return false;
    if (in.keyinfo != nullptr && in.keyinfo_length > 0 && !update(in.keyinfo, in.keyinfo_length))
        return false;
    if (in.text != nullptr && in.text_length > 0 &&
        !update(reinterpret_cast<const unsigned char *>(in.text), in.text_length))
        return false;
    return true;
}

MacCtx keyed_context(const unsigned char *key, int key_length) {
    if (hmac_algorithm() == nullptr || key == nullptr || key_length < 1) return nullptr;
    MacCtx ctx(EVP_MAC_CTX_new(hmac_algorithm()));
    if (!ctx) return nullptr;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), key, static_cast<size_t>(key_length), params) != 1) return nullptr;
    return ctx;
}

int hmac_sha1(const unsigned char *key, int key_length, const MacInput &in,
              unsigned char out[kMacLength], const EVP_MAC_CTX *keyed) {
    // The copy shares nothing mutable with the kept context.
    MacCtx ctx(keyed != nullptr ? EVP_MAC_CTX_dup(keyed)
                                : keyed_context(key, key_length).release());
    if (!ctx) return -1;
    auto update = [&](const unsigned char *p, int n) {
        return EVP_MAC_update(ctx.get(), p, static_cast<size_t>(n)) == 1;
    };
    if (!feed(in, update)) return -1;
    size_t written = 0;
    if (EVP_MAC_final(ctx.get(), out, &written, kMacLength) != 1 || written != kMacLength)
        return -1;
    return 0;
}

int plain_sha1(const MacInput &in, unsigned char out[kMacLength]) {
    if (sha1_algorithm() == nullptr) return -1;
    DigestCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), sha1_algorithm(), nullptr) != 1) return -1;
    auto update = [&](const unsigned char *p, int n) {
        return EVP_DigestUpdate(ctx.get(), p, static_cast<size_t>(n)) == 1;
    };
    if (!feed(in, update)) return -1;
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || written != kMacLength) return -1;
    return 0;
}

// The cipher of every encrypting suite, indexed by suite id.
struct SuiteCiphers {
    EVP_CIPHER *by_id[kCipherSuiteCount] = {};
    SuiteCiphers() {
        for (const CipherSuite &row : kCipherSuites)
            if (row.cipher_fetch != nullptr)
                by_id[row.id] = EVP_CIPHER_fetch(nullptr, row.cipher_fetch, nullptr);
    }
};

}  // namespace

// Fetched once: an implicit fetch per token would search the provider
// tables every time.
const EVP_CIPHER *suite_cipher(int suite) {
    static const SuiteCiphers ciphers;
    return find_cipher_suite(suite) != nullptr ? ciphers.by_id[suite] : nullptr;
}

EVP_MAC *hmac_algorithm() {
    static EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

const EVP_MD *sha1_algorithm() {
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

int token_fingerprint(const char *text, size_t length, char out[9]) {
    static EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int written = 0;
    if (sha256 == nullptr || text == nullptr ||
        EVP_Digest(text, length, digest, &written, sha256, nullptr) != 1 || written < 4)
        return -1;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 4; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    out[8] = '\0';
    return 0;
}

EVP_MAC_CTX *new_keyed_hmac(const unsigned char *key, int key_length) {
    return keyed_context(key, key_length).release();
}

CbcCipher::CbcCipher() : ctx_(EVP_CIPHER_CTX_new()) {}

int CbcCipher::set_key(int suite, const unsigned char *key, const unsigned char *iv, bool encrypt) {
    const EVP_CIPHER *cipher = suite_cipher(suite);
    block_ = 0;
    if (!ctx_ || cipher == nullptr || key == nullptr || iv == nullptr) return 0;
    int rc = EVP_CipherInit_ex2(ctx_.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr);
    if (rc != 1) return rc;
    if (EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) return 0;
    block_ = suite_block_size(suite);
    return 1;
}

int CbcCipher::run(unsigned char *buffer, int length) {
    if (block_ <= 0 || buffer == nullptr || length < 0 || length % block_ != 0) return -1;
    if (length == 0) return 0;
    int written = 0;
    if (EVP_CipherUpdate(ctx_.get(), buffer, &written, buffer, length) != 1 || written != length)
        return -1;
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx_.get(), buffer + written, &tail) != 1 || tail != 0) return -1;
    return 0;
}

int cbc_crypt(int suite, const unsigned char *key, const unsigned char *iv, unsigned char *buffer,
              int length, bool encrypt) {
    CbcCipher cipher;
    if (cipher.set_key(suite, key, iv, encrypt) != 1) return -1;
    return cipher.run(buffer, length);
}

int token_mac(int suite, const unsigned char *key, int key_length, uint8_t version,
              const unsigned char *iv, int iv_length, const unsigned char *keyinfo,
              int keyinfo_length, const char *text, int text_length, unsigned char out[20],
              const EVP_MAC_CTX *keyed) {
    if (out == nullptr || suite_block_size(suite) < 0) return -1;
    MacInput in{
        version,    static_cast<uint8_t>(suite), iv, iv_length, keyinfo, keyinfo_length, text,
        text_length};
    return suite == 0 ? plain_sha1(in, out) : hmac_sha1(key, key_length, in, out, keyed);
}

void wipe_and_free(void *p, size_t size) {
    if (p == nullptr) return;
    OPENSSL_cleanse(p, size);
    free(p);
}

// SPDX-License-Identifier: Apache-2.0
// crypto.cpp - the token ciphers (CBC without the cipher's own padding) and
// the token MAC, over OpenSSL 3's EVP interfaces.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <atomic>
#include <cstdlib>

#include "internal.h"

namespace {

using MacCtx = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using DigestCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

std::atomic<uint64_t> last_key_serial{0};

// The contexts a thread keeps for the kept keys, one of each kind per suite
// (the cipher's per direction), each tagged with the serial of the key set
// it is keyed with (0: none). Making and keying them per token cost a dozen
// allocations and the key schedules every time. Only this thread touches
// them; a forked child gets copies keyed as they were, which is right, and
// counts serials on from the fork, so it never meets one of its parent's.
struct KeptMac {
    uint64_t serial = 0;
    MacCtx ctx;
};
struct KeptCipher {
    uint64_t serial = 0;
    CipherCtx ctx;
};
struct ThreadContexts {
    KeptMac mac[kSuiteSlots];
    KeptCipher cipher[kSuiteSlots][2];  // [suite][encrypt]
};

thread_local ThreadContexts thread_contexts;

bool kept_slot(const KeptKey &kept, int suite) {
    return kept.serial != 0 && suite > 0 && suite < kSuiteSlots;
}

// What the MAC covers. The pointers are borrowed and have to stay valid until the digest is
// finished.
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

// Passes the fields to update(pointer, length) in a fixed order: version, suite, IV, KeyInfo,
// text. The order determines the digest, so changing it would make existing tokens fail
// verification. Null or empty fields are skipped. Both the HMAC and the plain hash go through here
// and so cover the same bytes.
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

// Returns a context that has its key and is ready for updates, or null on any failure.
MacCtx keyed_context(const unsigned char *key, int key_length) {
    if (hmac_algorithm() == nullptr || key == nullptr || key_length < 1) return nullptr;
    MacCtx ctx(EVP_MAC_CTX_new(hmac_algorithm()));
    if (!ctx) return nullptr;
    // An array rather than a literal, because the parameter constructor takes a non-const char
    // pointer. The size 0 passed with it makes OpenSSL measure the string.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), key, static_cast<size_t>(key_length), params) != 1) return nullptr;
    return ctx;
}

int run_hmac(EVP_MAC_CTX *ctx, const MacInput &in, unsigned char out[kMacLength]) {
    auto update = [&](const unsigned char *p, int n) {
        return EVP_MAC_update(ctx, p, static_cast<size_t>(n)) == 1;
    };
    if (!feed(in, update)) return -1;
    size_t written = 0;
    if (EVP_MAC_final(ctx, out, &written, kMacLength) != 1 || written != kMacLength) return -1;
    return 0;
}

// The thread's HMAC context of the kept key, ready for a text: a copy of the
// instance's keyed context when the slot holds another key set (the copy
// shares nothing mutable with the instance's), else the slot's own. Null
// on failure, the slot then emptied.
EVP_MAC_CTX *kept_hmac(const KeptKey &kept, int suite) {
    KeptMac &slot = thread_contexts.mac[suite];
    if (slot.serial == kept.serial && slot.ctx) return slot.ctx.get();
    slot.serial = 0;
    slot.ctx.reset(EVP_MAC_CTX_dup(kept.keyed_mac));
    if (!slot.ctx) return nullptr;
    slot.serial = kept.serial;
    return slot.ctx.get();
}

int kept_hmac_sha1(const KeptKey &kept, int suite, const MacInput &in,
                   unsigned char out[kMacLength]) {
    EVP_MAC_CTX *ctx = kept_hmac(kept, suite);
    if (ctx == nullptr) return -1;
    int rc = run_hmac(ctx, in, out);
    // Started again at once from the key alone: the context keeps no trace
    // of the text, and a failed run does not leave it half fed.
    KeptMac &slot = thread_contexts.mac[suite];
    if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1) {
        slot.ctx.reset();
        slot.serial = 0;
    }
    return rc;
}

int hmac_sha1(const unsigned char *key, int key_length, int suite, const MacInput &in,
              unsigned char out[kMacLength], const KeptKey &kept) {
    if (kept.keyed_mac != nullptr && kept_slot(kept, suite))
        return kept_hmac_sha1(kept, suite, in, out);
    MacCtx ctx(kept.keyed_mac != nullptr ? EVP_MAC_CTX_dup(kept.keyed_mac)
                                         : keyed_context(key, key_length).release());
    if (!ctx) return -1;
    return run_hmac(ctx.get(), in, out);
}

// Keys ctx for the suite's cipher in the direction, without the cipher's
// own padding. Returns OpenSSL's answer: 1 on success.
int key_cipher(EVP_CIPHER_CTX *ctx, int suite, const unsigned char *key, const unsigned char *iv,
               int direction) {
    int rc = EVP_CipherInit_ex2(ctx, suite_cipher(suite), key, iv, direction, nullptr);
    if (rc != 1) return rc;
    return EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 ? 1 : 0;
}

// The thread's cipher context of the kept key for the direction, its key
// schedule made only when the slot held another key set; only the iv is
// set otherwise. Returns OpenSSL's answer, *ctx the context on success.
int kept_cipher(const KeptKey &kept, int suite, const unsigned char *key, const unsigned char *iv,
                bool encrypt, EVP_CIPHER_CTX **ctx) {
    const int direction = encrypt ? 1 : 0;
    KeptCipher &slot = thread_contexts.cipher[suite][direction];
    if (slot.serial == kept.serial && slot.ctx) {
        int rc = EVP_CipherInit_ex2(slot.ctx.get(), nullptr, nullptr, iv, direction, nullptr);
        if (rc == 1) *ctx = slot.ctx.get();
        return rc;
    }
    slot.serial = 0;
    if (!slot.ctx) slot.ctx.reset(EVP_CIPHER_CTX_new());
    if (!slot.ctx) return 0;
    int rc = key_cipher(slot.ctx.get(), suite, key, iv, direction);
    if (rc != 1) return rc;
    slot.serial = kept.serial;
    *ctx = slot.ctx.get();
    return 1;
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
    // Entries stay null for the null suite and for a cipher that could not be fetched. Using the
    // id as index relies on the static_assert on ids_are_indices().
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
    static const SuiteCiphers kCiphers;
    return find_cipher_suite(suite) != nullptr ? kCiphers.by_id[suite] : nullptr;
}

// A failed fetch is remembered as null and not tried again, so users of the pointer have to test
// it. The same holds for sha1_algorithm().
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
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < 4; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    out[8] = '\0';
    return 0;
}

// The caller owns the result and releases it with EVP_MAC_CTX_free(). It is what token_mac()
// accepts as keyed.
EVP_MAC_CTX *new_keyed_hmac(const unsigned char *key, int key_length) {
    return keyed_context(key, key_length).release();
}

uint64_t new_key_serial() { return last_key_serial.fetch_add(1, std::memory_order_relaxed) + 1; }

void forget_kept_contexts(uint64_t serial) {
    if (serial == 0) return;
    ThreadContexts &kept = thread_contexts;
    for (int s = 0; s < kSuiteSlots; ++s) {
        if (kept.mac[s].serial == serial) kept.mac[s] = KeptMac{};
        for (KeptCipher &cipher : kept.cipher[s])
            if (cipher.serial == serial) cipher = KeptCipher{};
    }
}

int CbcCipher::set_key(int suite, const unsigned char *key, const unsigned char *iv, bool encrypt,
                       const KeptKey &kept) {
    const EVP_CIPHER *cipher = suite_cipher(suite);
    block_ = 0;
    ctx_ = nullptr;
    if (cipher == nullptr || key == nullptr || iv == nullptr) return 0;
    if (kept_slot(kept, suite)) {
        int rc = kept_cipher(kept, suite, key, iv, encrypt, &ctx_);
        if (rc == 1) block_ = suite_block_size(suite);
        return rc;
    }
    own_.reset(EVP_CIPHER_CTX_new());
    if (!own_) return 0;
    int rc = key_cipher(own_.get(), suite, key, iv, encrypt ? 1 : 0);
    if (rc != 1) return rc;
    ctx_ = own_.get();
    block_ = suite_block_size(suite);
    return 1;
}

int CbcCipher::run(unsigned char *buffer, int length) {
    if (ctx_ == nullptr || block_ <= 0 || buffer == nullptr || length < 0 || length % block_ != 0)
        return -1;
    if (length == 0) return 0;
    int written = 0;
    if (EVP_CipherUpdate(ctx_, buffer, &written, buffer, length) != 1 || written != length)
        return -1;
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx_, buffer + written, &tail) != 1 || tail != 0) return -1;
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
              const KeptKey &kept) {
    if (out == nullptr || suite_block_size(suite) < 0) return -1;
    MacInput in{
        version,    static_cast<uint8_t>(suite), iv, iv_length, keyinfo, keyinfo_length, text,
        text_length};
    return suite == 0 ? plain_sha1(in, out) : hmac_sha1(key, key_length, suite, in, out, kept);
}

// OPENSSL_cleanse() is used because a compiler may drop a memset() on memory that is about to be
// freed. p must come from malloc, and size must cover all the bytes to be wiped.
void wipe_and_free(void *p, size_t size) {
    if (p == nullptr) return;
    OPENSSL_cleanse(p, size);
    free(p);
}

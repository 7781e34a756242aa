// SPDX-License-Identifier: Apache-2.0
// The floor: the same token work done with the bare primitives only
// (Base64, the CBC cipher, HMAC-SHA1 or SHA-1, zlib), without checks beyond
// what the work itself needs, logging or key sources. It takes the fetched
// algorithms from the library, so both pay the same for them. The library's
// overhead is its time over this one.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"  // the algorithms, fetched once, as the library uses them
#include "session.h"

namespace {

constexpr int kWindowBits = 12;  // as the library's deflate stream
// zlib sizes its hash table as 2^(memLevel + 7) entries, so 5 gives 4096, as many as the 2^12
// bytes of the window. A change to either constant changes both the work and the compressed size,
// and the comparison with the library holds only while they match its settings.
constexpr int kMemLevel = 5;

// Everything a keyed suite needs for one token, filled in once by suite_of() and only read
// afterwards. The key array has room for the longest key in use, 32 bytes; key_length says how
// much of it counts.
struct Suite {
    const EVP_CIPHER *cipher;
    int block;
    int iv_length;
    unsigned char key[32];
    int key_length;
};

// Valid for ids 0 to 3. Entry 0 stays zeroed, since suite 0 has neither cipher nor key; callers
// test for it before they use the cipher fields.
const Suite &suite_of(int id) {
    static Suite suites[4] = {};
    // The initializer of a function-local static runs exactly once, even when several benchmark
    // threads arrive together. The first call therefore pays for all three key derivations, and
    // later calls return a finished entry without a lock of their own.
    static bool made = [] {
        const int key_lengths[4] = {0, 32, 16, 24};
        for (int i = 1; i < 4; ++i) {
            Suite &s = suites[i];
            s.cipher = suite_cipher(i);
            s.block = EVP_CIPHER_get_block_size(s.cipher);
            s.iv_length = EVP_CIPHER_get_iv_length(s.cipher);
            s.key_length = key_lengths[i];
            PKCS5_PBKDF2_HMAC(bench::kPassword, static_cast<int>(strlen(bench::kPassword)),
                              bench::kSalt, sizeof bench::kSalt, bench::kIterations, EVP_sha1(),
                              s.key_length, s.key);
        }
        return true;
    }();
    (void)made;
    return suites[id];
}

// Computes the 20-byte check value over the uncompressed text, preceded by the version and suite
// bytes. Suite 0 is a plain SHA-1 without key or IV; the others are HMAC-SHA1 and take in the IV
// between head and text. floor_encode() and floor_decode() must feed the same bytes in the same
// order, or no token verifies.
void mac_of(int suite, uint8_t version, const unsigned char *iv, int iv_length,
            const unsigned char *text, size_t text_length, unsigned char out[20]) {
    const uint8_t head[2] = {version, static_cast<uint8_t>(suite)};
    if (suite == 0) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex2(ctx, sha1_algorithm(), nullptr);
        EVP_DigestUpdate(ctx, head, 2);
        EVP_DigestUpdate(ctx, text, text_length);
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, out, &n);
        EVP_MD_CTX_free(ctx);
        return;
    }
    const Suite &s = suite_of(suite);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(hmac_algorithm());
    char digest[] = "SHA1";
    // A length of 0 makes OpenSSL measure the string itself. The HMAC has no digest until this
    // parameter reaches it, so it is passed along with the key at init.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, s.key, static_cast<size_t>(s.key_length), params);
    EVP_MAC_update(ctx, head, 2);
    EVP_MAC_update(ctx, iv, static_cast<size_t>(iv_length));
    EVP_MAC_update(ctx, text, text_length);
    size_t n = 0;
    EVP_MAC_final(ctx, out, &n, 20);
    EVP_MAC_CTX_free(ctx);
}

// Runs the cipher in place over whole blocks; encrypt is 1 to encrypt and 0 to decrypt. With
// OpenSSL's padding switched off, length must be a multiple of the block size and the update call
// already delivers every byte. Adding and removing the padding is left to the callers.
void cbc(int suite, const unsigned char *iv, unsigned char *buffer, int length, int encrypt) {
    const Suite &s = suite_of(suite);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, s.cipher, s.key, iv, encrypt, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_CipherUpdate(ctx, buffer, &n, buffer, length);
    EVP_CipherFinal_ex(ctx, buffer + n, &n);
    EVP_CIPHER_CTX_free(ctx);
}

// Modified URL-safe Base64 through OpenSSL's standard coder.
char *to_text(const unsigned char *bytes, int length) {
    // Four characters for every started group of three bytes, plus the terminating NUL that
    // EVP_EncodeBlock writes: 100 bytes need 34 * 4 + 1 = 137. The caller frees the result.
    char *text = static_cast<char *>(malloc(static_cast<size_t>((length + 2) / 3 * 4 + 1)));
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text), bytes, length);
    for (int i = 0; i < n; ++i)
        text[i] = text[i] == '+' ? '-' : text[i] == '/' ? '_' : text[i] == '=' ? '*' : text[i];
    return text;
}

// Reverses to_text(): maps the characters back, then decodes. EVP_DecodeBlock counts the bytes
// that padding stands for as output, so they are subtracted: 136 characters ending in two '*'
// decode to 102 bytes, of which 100 are real. The caller frees the result.
unsigned char *from_text(const std::string &text, int *length) {
    size_t n = text.size();
    char *standard = static_cast<char *>(malloc(n));
    int padding = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        standard[i] = c == '-' ? '+' : c == '_' ? '/' : c == '*' ? (++padding, '=') : c;
    }
    unsigned char *bytes = static_cast<unsigned char *>(malloc(n / 4 * 3 + 1));
    *length =
        EVP_DecodeBlock(bytes, reinterpret_cast<unsigned char *>(standard), static_cast<int>(n)) -
        padding;
    free(standard);
    return bytes;
}

char *floor_encode(int suite) {
    const std::string &text = bench::session_payload();
    const unsigned char *plain = reinterpret_cast<const unsigned char *>(text.data());
    z_stream zs{};
    deflateInit2(&zs, bench::kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    // deflateBound() gives room enough for a single Z_FINISH call to complete the stream. The 16
    // bytes on top hold the cipher padding that is appended to the same buffer below.
    uLong bound = deflateBound(&zs, text.size()) + 16;
    unsigned char *field = static_cast<unsigned char *>(malloc(bound));
    zs.next_in = const_cast<Bytef *>(plain);
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = field;
    zs.avail_out = static_cast<uInt>(bound);
    deflate(&zs, Z_FINISH);
    int length = static_cast<int>(zs.total_out);
    deflateEnd(&zs);

    unsigned char iv[16];
    int iv_length = 0;
    if (suite != 0) {
        const Suite &s = suite_of(suite);
        // Each padding byte holds the padding's length, which is how floor_decode() knows what to
        // drop. With 16-byte blocks, 100 bytes get 12 more; 96 bytes get a full 16, because there
        // must be at least one.
        int pad = s.block - length % s.block;
        memset(field + length, pad, static_cast<size_t>(pad));
        length += pad;
        iv_length = s.iv_length;
        RAND_bytes(iv, iv_length);
        cbc(suite, iv, field, length, 1);
    }
    // The fixed 29 bytes are 3 for "ZPH", 1 for the version, 1 for the suite, 20 for the check
    // value, 1 for the IV length and 3 for the field length. A 16-byte IV and a 112-byte field
    // make 157.
    int total = 29 + iv_length + length;
    unsigned char *structure = static_cast<unsigned char *>(malloc(static_cast<size_t>(total)));
    memcpy(structure, "ZPH", 3);
    structure[3] = 1;
    structure[4] = static_cast<unsigned char>(suite);
    mac_of(suite, 1, iv, iv_length, plain, text.size(), structure + 5);
    structure[25] = static_cast<unsigned char>(iv_length);
    memcpy(structure + 26, iv, static_cast<size_t>(iv_length));
    unsigned char *at = structure + 26 + iv_length;
    // Field length in three bytes, high byte first, the top one fixed at 0: 300 is stored as 0, 1,
    // 44.
    at[0] = 0;
    at[1] = static_cast<unsigned char>(length >> 8);
    at[2] = static_cast<unsigned char>(length);
    memcpy(at + 3, field, static_cast<size_t>(length));
    free(field);
    char *token = to_text(structure, total);
    free(structure);
    return token;
}

// Undoes floor_encode() in reverse: Base64, cipher, inflate, and the check value last, because it
// covers the inflated text. The pointers iv, at and field all point into structure, which is
// decrypted in place and so has to live until the comparison is done.
bool floor_decode(const std::string &token) {
    int total = 0;
    unsigned char *structure = from_text(token, &total);
    int suite = structure[4];
    int iv_length = structure[25];
    const unsigned char *iv = structure + 26;
    unsigned char *at = structure + 26 + iv_length;
    int length = at[1] << 8 | at[2];
    unsigned char *field = at + 3;
    if (suite != 0) {
        cbc(suite, iv, field, length, 0);
        length -= field[length - 1];
    }
    z_stream zs{};
    inflateInit(&zs);
    // Room for the longest payload a token may carry (64 KiB), so one call
    // inflates any of them; the library grows its buffer instead.
    size_t size = 65536;
    // One byte more than inflate may fill, so that the terminating NUL fits even after a full
    // 65536 bytes.
    unsigned char *text = static_cast<unsigned char *>(malloc(size + 1));
    zs.next_in = field;
    zs.avail_in = static_cast<uInt>(length);
    zs.next_out = text;
    zs.avail_out = static_cast<uInt>(size);
    bool ok = inflate(&zs, Z_FINISH) == Z_STREAM_END;
    size_t text_length = zs.total_out;
    inflateEnd(&zs);
    text[text_length] = 0;
    unsigned char mac[20];
    mac_of(suite, structure[3], iv, iv_length, text, text_length, mac);
    ok = ok && CRYPTO_memcmp(mac, structure + 5, 20) == 0;
    benchmark::DoNotOptimize(text);
    free(text);
    free(structure);
    return ok;
}

std::string floor_token(int suite) {
    char *text = floor_encode(suite);
    std::string token = text;
    free(text);
    return token;
}

// The token is made before the loop, which keeps the encoding and the first key derivation out of
// the measured time.
void BM_FloorDecode(benchmark::State &state) {
    int suite = static_cast<int>(state.range(0));
    std::string token = floor_token(suite);
    for (auto _ : state)
        if (!floor_decode(token)) state.SkipWithError("floor decode failed");
}

void BM_FloorEncode(benchmark::State &state) {
    int suite = static_cast<int>(state.range(0));
    for (auto _ : state) {
        char *token = floor_encode(suite);
        benchmark::DoNotOptimize(token);
        free(token);
    }
}

// The two halves are independent: each pass decodes the same token and then encodes the session
// payload afresh, not the text just decoded.
void BM_FloorDecodeEncode(benchmark::State &state) {
    int suite = static_cast<int>(state.range(0));
    std::string token = floor_token(suite);
    for (auto _ : state) {
        if (!floor_decode(token)) state.SkipWithError("floor decode failed");
        char *fresh = floor_encode(suite);
        benchmark::DoNotOptimize(fresh);
        free(fresh);
    }
}

BENCHMARK(BM_FloorDecode)->DenseRange(0, 3);
BENCHMARK(BM_FloorEncode)->DenseRange(0, 3);
BENCHMARK(BM_FloorDecodeEncode)->DenseRange(0, 3);
// What 32 threads cost the bare primitives on this machine (shared caches,
// sibling hyperthreads): the reference for the library's threaded figure.
BENCHMARK(BM_FloorDecodeEncode)->Arg(2)->Threads(32);
// The floor with as many threads at work as bench/peers.py's server has
// requests in flight (its 16 connections): what the same work costs there.
BENCHMARK(BM_FloorDecode)->Arg(2)->Threads(16);
BENCHMARK(BM_FloorDecodeEncode)->Arg(2)->Threads(16);

}  // namespace

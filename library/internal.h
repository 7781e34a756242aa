/* SPDX-License-Identifier: Apache-2.0 */
// internal.h - what the library's source files share and do not export.
#ifndef ZEPHYL_INTERNAL_H
#define ZEPHYL_INTERNAL_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cipher_suites.h"
#include "zephyl.h"

// ---- Instance ---------------------------------------------------------------

// Every suite with a password key has a derived key, indexed by suite id
// (the null suite's slot is unused).
constexpr int kSuiteSlots = kCipherSuiteCount;
constexpr int kMaxKeyLength = longest_key();
constexpr int kMacLength = 20;  // HMAC-SHA1 and SHA-1 digest size

struct zephyl_instance {
    zephyl_instance *self;  // validity marker: points back at the record
    int32_t compression_level;
    int32_t cipher_suite;
    zephyl_keymanager_fn keymanager;
    int32_t password_length;
    int32_t obfuscate_password;
    unsigned char *password;    // owned; wiped before it is freed
    const unsigned char *salt;  // not owned
    int32_t salt_length;
    int32_t iterations;

    // PBKDF2 keys derived once from password, salt and iterations when one of
    // them changes (configuration time), so that decode and encode only read
    // them. derived_ok[s] is 1 when derived_key[s] holds the key of suite s;
    // 0 means derivation failed (or is unavailable) and every token of that
    // suite fails as a per-token derivation would (see obtain_password_key).
    unsigned char derived_key[kSuiteSlots][kMaxKeyLength];
    int32_t derived_ok[kSuiteSlots];
    // Why the key of suite s could not be made once its inputs were valid
    // (a DerivationFault value); 0 when nothing was attempted.
    int32_t derived_fault[kSuiteSlots];
    // HMAC-SHA1 contexts keyed with derived_key[s] (null where there is no
    // key). Each token's MAC starts from a copy, so neither the digest fetch
    // nor the key set-up of EVP_MAC_init runs per token; after configuration
    // they are only read (copied), which any number of threads may do.
    EVP_MAC_CTX *keyed_mac[kSuiteSlots];
    // Which set of kept keys the instance holds: a new serial whenever they
    // are wiped, never given twice in a process, so that a context a thread
    // keeps for one key set is never taken for another instance's, even at
    // the address of a released one.
    uint64_t key_serial;
};

// ---- Process-wide state -----------------------------------------------------

extern int verbose_level;  // gates the log functions; written only at start-up

// Deployment settings read by zephyl_initialize() from the environment:
// ZEPHYL_DEFAULT_SALT (16 hex digits), ZEPHYL_OBFUSCATION_KEY (48 hex digits)
// and ZEPHYL_OBFUSCATION_IV (16 hex digits). An unset salt is 8 zero bytes.
struct DeploymentSettings {
    unsigned char default_salt[8];
    unsigned char obfuscation_key[24];
    unsigned char obfuscation_iv[8];
    bool have_obfuscation;  // both ZEPHYL_OBFUSCATION_KEY and _IV were given
};
extern DeploymentSettings deployment;

// Reads the three variables; on a malformed value logs an error naming the
// variable (never its value), leaves `deployment` unchanged and returns -1.
int load_deployment_settings();

// ---- Logging (library texts may end in '\n'; it is stripped) -------------------

void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
// What is wrong with a token text a caller was handed: the sender's fault,
// not the host's, so it is a notice, written from the warnings' verbosity.
void token_fault(const char *format, ...) __attribute__((format(printf, 1, 2)));
void inform_prio(const char *format, ...) __attribute__((format(printf, 1, 2)));
void inform(const char *format, ...) __attribute__((format(printf, 1, 2)));
void inform_data_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
// True when inform() writes: for work done only to be logged.
bool inform_enabled();
// True when warning() writes.
bool warning_enabled();
// Data level, for token parts and keys: "<label> <length> bytes". Their
// bytes never reach the log, in any rendering, at any verbosity.
void inform_data_size(const char *label, int length);
// Data level, for a token text: "<label> <length> characters, fingerprint
// <hex>", the fingerprint being token_fingerprint's, so that log lines about
// one token can be matched without the token being rebuildable from them.
void inform_data_token(const char *label, const char *text, size_t length);

// While one lives, the library's error lines are held instead of written,
// the first of them kept, so that a caller can word one line of its own;
// other lines pass. Start-up only (one thread); they nest.
class HeldErrors {
  public:
    HeldErrors() noexcept;
    ~HeldErrors();
    HeldErrors(const HeldErrors &) = delete;
    HeldErrors &operator=(const HeldErrors &) = delete;
    // The first error line held, "" when there was none.
    const char *first() const { return first_; }
    void hold(const char *text);
    zephyl_log_fn previous() const { return previous_; }

  private:
    HeldErrors *outer_;
    zephyl_log_fn previous_;
    char first_[4096];
};

// ---- Handle validation --------------------------------------------------------

// True for a valid handle. Otherwise logs "<stem><null_suffix>" or, after
// "The handle of ZPH API instance is not valid", "<stem><invalid_suffix>".
bool check_handle(const zephyl_instance *handle, const char *stem,
                  const char *null_suffix = " - handle is null",
                  const char *invalid_suffix = " - handle is not valid");

// True for a non-empty text. Otherwise logs "<stem><null_suffix>" or
// "<stem><empty_suffix>".
bool check_text(const char *text, const char *stem, const char *null_suffix,
                const char *empty_suffix);

// ---- Cipher-suite constants ------------------------------------------------------

// The table's values (cipher_suites.h); -1 for an unknown id.
int suite_iv_length(int suite);
int suite_key_length(int suite);
int suite_block_size(int suite);

// ---- Internal operations with C names ------------------------------------------------

extern "C" {
int verify_openssl_rand_status(void) noexcept;
int unpadd_after_cbc_decryption(unsigned char *buffer, int *length, int suite) noexcept;
int decrypt_password(zephyl_instance *instance) noexcept;
int set_zephyl_obfuscate_password_str(zephyl_instance *handle, const char *text) noexcept;
}

// ---- Agent properties file ---------------------------------------------------------

// How one line of an agent properties file reads (the module reads the same
// syntax with its own reader; a test holds the two side by side).
enum class PropertiesLine { kIgnored, kAssignment, kNoAssignment };

// Key and value of an assignment; both point into the line, and a key may
// be empty (a line starting with '=').
struct PropertiesAssignment {
    char *key;
    size_t key_length;
    char *value;
    size_t value_length;
};

// Splits one line of `length` bytes (its LF included) into key and value.
PropertiesLine parse_properties_line(char *line, size_t length, PropertiesAssignment &out);

// ---- Keys and ciphers -----------------------------------------------------------

// Re-derives (or wipes) the kept PBKDF2 keys of all three password suites
// from the instance's current password, salt and iteration count. Call it
// after every change of one of them; it logs the derivation's own lines.
void refresh_derived_keys(zephyl_instance *instance);

// The kept PBKDF2 key of the suite for a token. On success *key points into
// the instance (do not free it) and *key_length is the suite's key length;
// returns 0. When no key could be derived, logs exactly what a per-token
// derivation would have logged for that failure and returns -1 (*key null,
// *key_length 0). Only reads the instance.
int obtain_password_key(const zephyl_instance *instance, int suite, const unsigned char **key,
                        int *key_length);

// Wipes and frees the instance's password (if any) and its kept keys.
void release_password(zephyl_instance *instance);

// Checks the 24-byte key's three DES parts for odd parity and weakness
// (warnings only), logging "Converting DES keys into the architecture
// dependent format..." first.
void check_des_key_parts(const unsigned char *key24);

// The algorithms, fetched once per process (immutable, thread-safe): the
// CBC cipher of an encrypting suite (null otherwise), HMAC and SHA-1.
const EVP_CIPHER *suite_cipher(int suite);
EVP_MAC *hmac_algorithm();
const EVP_MD *sha1_algorithm();

// CbcCipher's two steps in one: 0 or -1.
int cbc_crypt(int suite, const unsigned char *key, const unsigned char *iv, unsigned char *buffer,
              int length, bool encrypt);

// An HMAC-SHA1 context keyed with key, ready for a copy per MAC; null on
// failure. Freed with EVP_MAC_CTX_free.
EVP_MAC_CTX *new_keyed_hmac(const unsigned char *key, int key_length);

// An instance's kept key as the contexts kept per thread know it: the
// instance's keyed HMAC context and the serial of its key set. A serial of 0
// is no kept key (a key-manager's key): each token keys contexts of its own.
struct KeptKey {
    const EVP_MAC_CTX *keyed_mac = nullptr;
    uint64_t serial = 0;
};

// A key serial not handed out before in this process (nor, after a fork,
// by the parent since: a child only counts on from the fork).
uint64_t new_key_serial();

// Frees the calling thread's contexts of the key set serial (other threads
// free theirs when they re-key them or end).
void forget_kept_contexts(uint64_t serial);

// The token MAC: HMAC-SHA1 keyed with key (suites 1..3) or plain SHA-1
// (suite 0, key ignored) over version, suite, iv, keyinfo, text; empty or
// null parts are skipped. With a kept key (whose keyed_mac is keyed with
// the same key), the thread's context of that key set is used, else a new
// one is keyed. out gets kMacLength bytes. Returns 0 or -1.
int token_mac(int suite, const unsigned char *key, int key_length, uint8_t version,
              const unsigned char *iv, int iv_length, const unsigned char *keyinfo,
              int keyinfo_length, const char *text, int text_length, unsigned char out[20],
              const KeptKey &kept = {});

// The first 4 bytes of the SHA-256 of text, as 8 lower-case hex digits and a
// NUL in out: tells tokens apart and cannot be turned back into one.
// 0, or -1 when the digest cannot be made.
int token_fingerprint(const char *text, size_t length, char out[9]);

// ---- RAII holders -----------------------------------------------------------------

template <class T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
template <class T, void (*F)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, F>>;

// The default locale's white space, spelled out so that bytes from 0x80 up
// never count, whatever the locale.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline void free_text(char *p) { free(p); }
// Text from malloc, or from an export that returns heap text.
using HeapText = Owned<char, free_text>;

// Wipes size bytes at p and frees p (null is ignored).
void wipe_and_free(void *p, size_t size);

// ---- Ciphers ---------------------------------------------------------------------

// CBC encryption or decryption, in place, with no padding by the cipher (the
// library pads and unpads itself). Suites 1, 2: AES-256/128 with a key of
// 32/16 bytes; suite 3: DES-EDE3 with a 24-byte key. The key schedule and
// the cipher run are separate steps, so each failure is reported where it
// happens. The caller logs its own messages.
class CbcCipher {
  public:
    // Builds the key schedule from key and iv (iv is not changed); for a
    // kept key, the thread's context of that key set keeps its schedule and
    // takes only the iv. Returns OpenSSL's answer: 1 on success, anything
    // else is a failure.
    int set_key(int suite, const unsigned char *key, const unsigned char *iv, bool encrypt,
                const KeptKey &kept = {});
    // Runs over length bytes (whole blocks). Returns 0 or -1.
    int run(unsigned char *buffer, int length);

  private:
    Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> own_;
    EVP_CIPHER_CTX *ctx_ = nullptr;  // own_, or the thread's kept context
    int block_ = 0;
};

#endif  // ZEPHYL_INTERNAL_H

// SPDX-License-Identifier: Apache-2.0
// keys.cpp - passwords, their de-obfuscation, PBKDF2 keys (derived once per
// change of their inputs and kept in the instance), DES key checks and
// random IVs.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"

namespace {

// Both password setters reach check_handle and check_text through store_password, which hands them
// this stem so that their messages begin alike.
const char kPasswordStem[] = "Cannot set password for password-based keys generation";

// Why a key cannot be derived. Input faults follow from the instance's
// settings alone; production faults happen while the key is being made.
enum class DerivationFault {
    kNone = 0,
    kPasswordNull,
    kPasswordEmpty,
    kIterationsInvalid,
    kSaltNull,
    kSaltLengthInvalid,
    kNullSuite,
    kUnhandledSuite,
    kOutOfMemory,
    kOperationFailed,
};

// Gathers what a derivation depends on, so that keys kept in an instance and keys made from caller
// arguments pass the same checks. The pointers are borrowed: the struct frees nothing and must not
// outlive the buffers it points to.
struct DerivationInput {
    const unsigned char *password;
    int password_length;
    int suite;
    const unsigned char *salt;
    int salt_length;
    int iterations;
};

// Takes a snapshot of the instance's settings. It goes stale once the password or salt is
// replaced, so build it right before use.
DerivationInput input_of(const zephyl_instance *instance, int suite) {
    return {instance->password, instance->password_length, suite,
            instance->salt,     instance->salt_length,     instance->iterations};
}

// The derivation's checks in their order. A length below 1 counts as an
// empty password so that its first byte is never read past the buffer.
DerivationFault input_fault(const DerivationInput &in) {
    if (in.password == nullptr) return DerivationFault::kPasswordNull;
    if (in.password_length < 1 || in.password[0] == 0) return DerivationFault::kPasswordEmpty;
    if (in.iterations < 1) return DerivationFault::kIterationsInvalid;
    if (in.salt == nullptr) return DerivationFault::kSaltNull;
    if (in.salt_length < 0) return DerivationFault::kSaltLengthInvalid;
    if (in.suite == 0) return DerivationFault::kNullSuite;
    if (!has_password_key(find_cipher_suite(in.suite))) return DerivationFault::kUnhandledSuite;
    return DerivationFault::kNone;
}

void log_fault(DerivationFault fault, const DerivationInput &in) {
    switch (fault) {
        case DerivationFault::kNone:
            break;
        case DerivationFault::kPasswordNull:
            error("Cannot generate a password based key - password is NULL");
            break;
        case DerivationFault::kPasswordEmpty:
            error("Cannot generate a password based key - password is empty");
            break;
        case DerivationFault::kIterationsInvalid:
            error("Cannot generate a password based key - iterations count \"%i\" is not valid",
                  in.iterations);
            break;
        case DerivationFault::kSaltNull:
            error("Cannot generate a password based key - salt is NULL");
            break;
        case DerivationFault::kSaltLengthInvalid:
            error("Cannot generate a password based key - salt length %i is not valid",
                  in.salt_length);
            break;
        case DerivationFault::kNullSuite:
            error("Cannot generate a password based key for the NULL cipher suite");
            break;
        case DerivationFault::kUnhandledSuite:
            error("Cannot generate a password based key - unhandled cipher suite %i", in.suite);
            break;
        case DerivationFault::kOutOfMemory:
            error("Cannot allocate buffer for a password based key - out of memory");
            break;
        case DerivationFault::kOperationFailed:
            error("Cannot generate a password based decryption key - operation has failed");
            inform("Releasing buffer, dynamically allocated for the key");
            break;
    }
}

// PBKDF2-HMAC-SHA1 (RFC 2898) of the checked input into out.
bool run_pbkdf2(const DerivationInput &in, unsigned char *out, int length) {
    // OpenSSL returns 1 on success, so any other result counts as failure. The password's length
    // is passed explicitly, which lets a binary password contain zero bytes after its first one.
    return PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(in.password), in.password_length,
                                  in.salt, in.salt_length, in.iterations, length, out) == 1;
}

// Makes the key of the checked input into out (which has the suite's key
// length), logging as the derivation does. Returns the production fault.
DerivationFault make_key(const DerivationInput &in, unsigned char *out) {
    int length = suite_key_length(in.suite);
    inform("Generating a PBKDF2 password based key of length %i...", length);
    if (run_pbkdf2(in, out, length)) return DerivationFault::kNone;
    OPENSSL_cleanse(out, static_cast<size_t>(length));
    log_fault(DerivationFault::kOperationFailed, in);
    return DerivationFault::kOperationFailed;
}

void wipe_derived_keys(zephyl_instance *instance) {
    forget_kept_contexts(instance->key_serial);
    instance->key_serial = new_key_serial();
    OPENSSL_cleanse(instance->derived_key, sizeof instance->derived_key);
    for (int s = 0; s < kSuiteSlots; ++s) {
        instance->derived_ok[s] = 0;
        instance->derived_fault[s] = 0;
        EVP_MAC_CTX_free(instance->keyed_mac[s]);
        instance->keyed_mac[s] = nullptr;
    }
}

// Sets the out-pointers that are given to null and 0, then refuses a
// missing one.
template <class Byte>
bool key_outputs_given(Byte **key, int *key_length) {
    // Both outputs are cleared before either is refused, so a caller that ignores the return value
    // finds null and 0 instead of leftovers. The template lets one body serve obtain_password_key,
    // which lends const bytes, and generate_password_based_key, which hands over a writable
    // buffer.
    if (key != nullptr) *key = nullptr;
    if (key_length != nullptr) *key_length = 0;
    if (key == nullptr) {
        error("Cannot generate a password based key - output key storage is NULL");
        return false;
    }
    if (key_length == nullptr) {
        error("Cannot generate a password based key - output keylen storage is NULL");
        return false;
    }
    return true;
}

// Decodes the Base64 text and replaces the stored password with it; the
// previous password stays when the text cannot be decoded.
int store_password(zephyl_instance *handle, const char *text) {
    // Nothing in the handle is touched until the text has been checked and decoded, which is what
    // keeps the previous password on failure.
    if (!check_handle(handle, kPasswordStem) ||
        !check_text(text, kPasswordStem, " - password is NULL", " - password is empty"))
        return -1;
    inform_prio("Deobfuscating password for the password-based keys generation...");
    unsigned char *bytes = nullptr;
    int length = 0;
    size_t text_length = strlen(text);
    // The decoder takes an int length, so the size is tested before the cast; a longer text would
    // otherwise be narrowed to a wrong number.
    if (text_length > INT32_MAX ||
        base64_decode(text, static_cast<int>(text_length), &bytes, &length) != 0) {
        error("Cannot deobfuscate password for the password-based keys generation");
        return -1;
    }
    // release_password also wipes the derived keys, so keys of the old password do not remain
    // beside the new one. Both exported setters go on to a refresh that fills the slots again.
    if (handle->password != nullptr) {
        warning("Releasing the previously set password for password-based keys generation...");
        release_password(handle);
    }
    // The handle takes over the decoded buffer, and release_password later wipes and frees it.
    handle->password = bytes;
    handle->password_length = length;
    return 0;
}

// Expects 8 readable bytes, each with an odd number of set bits. For example, 0x01 has one bit and
// passes, while 0x03 has two and makes the whole part fail.
bool is_des_odd_parity(const unsigned char *part) {
    for (int i = 0; i < 8; ++i)
        if (__builtin_popcount(part[i]) % 2 == 0) return false;
    return true;
}

// The 4 weak and 12 semi-weak DES keys (FIPS 74, SP 800-67), compared with
// the parity bits ignored: they do not take part in the cipher.
bool is_des_weak(const unsigned char *part) {
    static const unsigned char kWeakKeys[16][8] = {
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
        {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
        {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
        {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
        {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
        {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
        {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
        {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
        {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
        {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
        {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
        {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
        {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
        {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
        {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
        {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
    };
    for (const auto &weak : kWeakKeys) {
        bool same = true;
        for (int i = 0; i < 8 && same; ++i) same = (part[i] & 0xFE) == (weak[i] & 0xFE);
        if (same) return true;
    }
    return false;
}

}  // namespace

// ---- Kept keys ------------------------------------------------------------------

void release_password(zephyl_instance *instance) {
    // The length is clamped at 0 before the cast, because a negative int would become a huge
    // size_t and the wipe would run far past the buffer.
    if (instance->password != nullptr)
        wipe_and_free(
            instance->password,
            static_cast<size_t>(instance->password_length > 0 ? instance->password_length : 0));
    instance->password = nullptr;
    instance->password_length = 0;
    // This runs even when no password was set, so after the call the instance holds neither a
    // password nor keys made from one.
    wipe_derived_keys(instance);
}

void refresh_derived_keys(zephyl_instance *instance) {
    wipe_derived_keys(instance);
    for (const CipherSuite &row : kCipherSuites) {
        if (!has_password_key(&row)) continue;
        const int suite = row.id;
        DerivationInput in = input_of(instance, suite);
        // Input faults are re-checked, and logged, by every token.
        if (input_fault(in) != DerivationFault::kNone) continue;
        inform("Allocating buffer for a password based key...");
        DerivationFault fault = make_key(in, instance->derived_key[suite]);
        instance->derived_fault[suite] = static_cast<int32_t>(fault);
        instance->derived_ok[suite] = fault == DerivationFault::kNone ? 1 : 0;
        // Without it each token keys a context of its own, as it would anyway.
        if (instance->derived_ok[suite])
            instance->keyed_mac[suite] =
                new_keyed_hmac(instance->derived_key[suite], suite_key_length(suite));
    }
}

int obtain_password_key(const zephyl_instance *instance, int suite, const unsigned char **key,
                        int *key_length) {
    if (!key_outputs_given(key, key_length)) return -1;
    if (instance == nullptr) {
        error("Cannot generate a password based key - password is NULL");
        return -1;
    }
    bool password_suite = has_password_key(find_cipher_suite(suite));
    if (password_suite && instance->derived_ok[suite]) {
        *key = instance->derived_key[suite];
        *key_length = suite_key_length(suite);
        return 0;
    }
    DerivationInput in = input_of(instance, suite);
    DerivationFault fault = input_fault(in);
    if (fault == DerivationFault::kNone && password_suite)
        fault = static_cast<DerivationFault>(instance->derived_fault[suite]);
    if (fault == DerivationFault::kNone) {
        error("Cannot generate a password based key - the key has not been derived");
        return -1;
    }
    log_fault(fault, in);
    return -1;
}

void check_des_key_parts(const unsigned char *key24) {
    inform("Converting DES keys into the architecture dependent format...");
    for (int part = 0; part < 3; ++part) {
        const unsigned char *bytes = key24 + 8 * static_cast<size_t>(part);
        if (!is_des_odd_parity(bytes)) warning("DES key %i is not of odd parity", part);
        if (is_des_weak(bytes)) warning("DES key %i is weak", part);
    }
}

// ---- Exports ----------------------------------------------------------------------

extern "C" {

// The text is Base64 and its decoded bytes are the password itself, so the keys can be derived at
// once.
ZEPHYL_EXPORT int set_zephyl_password(zephyl_instance *handle, const char *password) noexcept {
    if (store_password(handle, password) != 0) return -1;
    inform("Succeeded to set password for the password-based keys generation");
    refresh_derived_keys(handle);
    return 0;
}

ZEPHYL_EXPORT int set_zephyl_obfuscated_password(zephyl_instance *handle,
                                                 const char *password) noexcept {
    if (store_password(handle, password) != 0) return -1;
    // No refresh is needed here, as decrypt_password does it on leaving. If decryption fails, the
    // new bytes stay stored and the earlier password is already gone.
    if (decrypt_password(handle) != 0) return -1;
    inform("Succeeded to set password for the password-based keys generation");
    return 0;
}

// Decrypts the stored password in place and shortens its length by the padding. A second call
// would treat the plain password as encrypted, so it must run once per stored password.
int decrypt_password(zephyl_instance *instance) noexcept {
    if (instance == nullptr) {
        error("Cannot decrypt the password - the ZPH API instance handle is null");
        return -1;
    }
    if (instance->password == nullptr) {
        error("Cannot decrypt the password - the encrypted password is not defined");
        return -1;
    }
    // Whatever happens below, tokens use the bytes that end up stored.
    struct Refresh {
        zephyl_instance *instance;
        // The destructor runs on each return below, the failing ones included, and after the last
        // change of the bytes or their length.
        ~Refresh() { refresh_derived_keys(instance); }
    } refresh{instance};
    if (instance->password_length % 8 != 0) {
        error(
            "Cannot decrypt the password - the encrypted password's size is not a multiple "
            "of DES block size");
        return -1;
    }
    if (!deployment.have_obfuscation) {
        error(
            "Cannot decrypt the password - the deployment settings ZEPHYL_OBFUSCATION_KEY "
            "and ZEPHYL_OBFUSCATION_IV are not set");
        return -1;
    }
    inform_prio("Decrypting the password via 3DES-168...");
    check_des_key_parts(deployment.obfuscation_key);
    unsigned char iv[8];
    // The cipher call gets a local copy, so the deployment's IV stays as it was for the next
    // password.
    memcpy(iv, deployment.obfuscation_iv, sizeof iv);
    if (cbc_crypt(3, deployment.obfuscation_key, iv, instance->password, instance->password_length,
                  false) != 0) {
        error("Cannot decrypt the password - the cipher operation has failed");
        return -1;
    }
    // Unpadding comes after decryption and adjusts the length through the pointer, so the refresh
    // at scope exit sees the final length.
    if (unpadd_after_cbc_decryption(instance->password, &instance->password_length, 3) != 0)
        return -1;
    inform("Succeeded to decrypt the password");
    return 0;
}

ZEPHYL_EXPORT int is_password_based_generation_available(zephyl_instance *handle) noexcept {
    if (!check_handle(handle,
                      "Cannot check whether password-based keys generation is "
                      "available for the ZPH API instance"))
        return 0;
    if (handle->password == nullptr)
        inform("Password-based generation is not available - password is NULL");
    if (handle->password_length < 1)
        warning("Password-based generation is not available - password is empty");
    if (handle->salt == nullptr) error("Password-based generation is not available - salt is NULL");
    if (handle->salt_length < 1)
        warning("Password-based generation is not available - salt is empty");
    if (handle->iterations < 2)
        warning(
            "Password-based generation is not available for the ZPH API instance - "
            "iterations count is less than 2");
    // Only the two null tests decide the answer; the length and iteration tests above just log.
    // Each condition is tested separately, so one call can report several problems.
    return handle->password != nullptr && handle->salt != nullptr ? 1 : 0;
}

ZEPHYL_EXPORT int generate_password_based_key(const unsigned char *password, int password_length,
                                              int suite, const unsigned char *salt, int salt_length,
                                              int iterations, unsigned char **key,
                                              int *key_length) noexcept {
    if (!key_outputs_given(key, key_length)) return -1;
    DerivationInput in{password, password_length, suite, salt, salt_length, iterations};
    DerivationFault fault = input_fault(in);
    if (fault != DerivationFault::kNone) {
        log_fault(fault, in);
        return -1;
    }
    inform("Allocating buffer for a password based key...");
    int length = suite_key_length(suite);
    auto *buffer = static_cast<unsigned char *>(malloc(static_cast<size_t>(length)));
    if (buffer == nullptr) {
        log_fault(DerivationFault::kOutOfMemory, in);
        return -1;
    }
    if (make_key(in, buffer) != DerivationFault::kNone) {
        wipe_and_free(buffer, static_cast<size_t>(length));
        return -1;
    }
    *key = buffer;
    *key_length = length;
    return 0;
}

}  // extern "C"

namespace {

// A block of random bytes per thread, handed out an IV at a time: one
// RAND_bytes per call costs a getpid and a dozen lock operations inside a
// threaded server. A fork makes every block stale (a child must never hand
// out the bytes its parent or a sibling hands out too).
constexpr size_t kRandomBlockSize = 4096;
std::atomic<unsigned> fork_generation{0};
// Once a check has found the generator seeded, it stays seeded for the
// process and its children.
std::atomic<bool> generator_seeded{false};

struct RandomBlock {
    unsigned char bytes[kRandomBlockSize];
    size_t used = kRandomBlockSize;
    unsigned generation = 0;
};

thread_local RandomBlock random_block;

void note_fork() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

bool generator_ready() {
    if (generator_seeded.load(std::memory_order_acquire)) return true;
    if (verify_openssl_rand_status() != 0) return false;
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, note_fork); });
    generator_seeded.store(true, std::memory_order_release);
    return true;
}

bool draw_random(unsigned char *buffer, int length) {
    const size_t wanted = static_cast<size_t>(length);
    if (wanted > kRandomBlockSize / 4) return RAND_bytes(buffer, length) == 1;
    RandomBlock &block = random_block;
    const unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (block.generation != generation || kRandomBlockSize - block.used < wanted) {
        if (RAND_bytes(block.bytes, static_cast<int>(kRandomBlockSize)) != 1) return false;
        block.used = 0;
        block.generation = generation;
    }
    std::memcpy(buffer, block.bytes + block.used, wanted);
    // Handed out once: wiped, so that no later call can see them again.
    OPENSSL_cleanse(block.bytes + block.used, wanted);
    block.used += wanted;
    return true;
}

}  // namespace

extern "C" {

ZEPHYL_EXPORT int generate_random_ivec(unsigned char *buffer, int length) noexcept {
    inform("Generating a random IV initialization vector...");
    if (buffer == nullptr) {
        error(
            "Cannot generate cryptographically strong pseudo-random IV buffer - buffer is "
            "NULL");
        return -1;
    }
    if (length < 1) {
        error(
            "Cannot generate cryptographically strong pseudo-random IV buffer - length of "
            "buffer is NULL");
        return -1;
    }
    if (!generator_ready()) return -1;
    if (!draw_random(buffer, length)) {
        error("Cannot generate cryptographically strong pseudo-random IV buffer");
        return -1;
    }
    inform_data_size("Randomly generated IV:", length);
    return 0;
}

}  // extern "C"

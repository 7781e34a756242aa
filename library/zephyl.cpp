// SPDX-License-Identifier: Apache-2.0
// zephyl.cpp - the library frame: version, cipher suites, memory functions,
// instances and their settings, start-up.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal.h"
#include "token.h"
#include "vl_version.h"

extern "C" {
// Brings the library up, creates and releases instances, and changes their settings behind C
// exports that report failure through the return value and a logged message. zephyl_initialize
// checks zlib and the random generator, then loads the deployment settings, whose salt array a new
// instance points at. An instance carries its own address in self, and check_handle compares the
// two before a setting is read or written. A setter that refuses a value leaves the old one in
// place, and the setters for salt and iterations also call refresh_derived_keys. The deployment
// settings, verbose_level and caller_servrec are shared by the whole process.
ZEPHYL_EXPORT void *caller_servrec = nullptr;
}

namespace {

const char kLibraryVersion[] = "Zephyl/" VL_VERSION;

}  // namespace

// ---- Cipher-suite constants ---------------------------------------------------

int suite_iv_length(int suite) {
    // An unknown suite gives -1 here and in the two functions below, so a caller must test for a
    // negative result before using it as a size.
    const CipherSuite *row = find_cipher_suite(suite);
    return row != nullptr ? row->iv_length : -1;
}

int suite_key_length(int suite) {
    const CipherSuite *row = find_cipher_suite(suite);
    return row != nullptr ? row->key_length : -1;
}

int suite_block_size(int suite) {
    const CipherSuite *row = find_cipher_suite(suite);
    return row != nullptr ? row->block_size : -1;
}

// ---- Handle validation --------------------------------------------------------

bool check_handle(const zephyl_instance *handle, const char *stem, const char *null_suffix,
                  const char *invalid_suffix) {
    if (handle == nullptr) {
        error("%s%s", stem, null_suffix);
        return false;
    }
    // zephyl_create_instance stores the instance's own address in self. A zeroed structure fails
    // this test, and so does a byte copy of an instance, because its self still names the
    // original. An invalid handle logs two errors, a null one just the caller's own.
    if (handle->self != handle) {
        error("The handle of ZPH API instance is not valid");
        error("%s%s", stem, invalid_suffix);
        return false;
    }
    return true;
}

bool check_text(const char *text, const char *stem, const char *null_suffix,
                const char *empty_suffix) {
    if (text == nullptr) {
        error("%s%s", stem, null_suffix);
        return false;
    }
    // Empty text is refused separately from null, so each case gets its own suffix after the
    // shared stem.
    if (text[0] == '\0') {
        error("%s%s", stem, empty_suffix);
        return false;
    }
    return true;
}

namespace {

// The getters' rule: the value goes out through the pointer when one is given.
int get_setting(const zephyl_instance *handle, const char *stem, int32_t zephyl_instance::*field,
                int *value) {
    if (!check_handle(handle, stem)) return -1;
    // field is a pointer to member, which lets one function serve several int32_t settings. With a
    // null value pointer the call still checks the handle and returns 0.
    if (value != nullptr) *value = handle->*field;
    return 0;
}

}  // namespace

// ---- Exports --------------------------------------------------------------------

extern "C" {

ZEPHYL_EXPORT const char *get_zephyl_library_version(void) noexcept { return kLibraryVersion; }

ZEPHYL_EXPORT int is_valid_cipher_suite(int suite) noexcept {
    return find_cipher_suite(suite) != nullptr ? 1 : 0;
}

ZEPHYL_EXPORT const char *zephyl_get_cipher_suite_name(int suite) noexcept {
    const CipherSuite *row = find_cipher_suite(suite);
    return row ? row->name : nullptr;
}

// ---- Memory functions ---------------------------------------------------------

ZEPHYL_EXPORT void *zephyl_malloc(size_t size) noexcept { return malloc(size); }

ZEPHYL_EXPORT void *zephyl_calloc(size_t count, size_t size) noexcept {
    return calloc(count, size);
}

ZEPHYL_EXPORT char *zephyl_strdup(const char *text) noexcept {
    if (text == nullptr) {
        error("Cannot duplicate the required string - string is NULL");
        return nullptr;
    }
    return strdup(text);
}

ZEPHYL_EXPORT char *zephyl_strndup(const char *text, size_t n) noexcept {
    if (text == nullptr) {
        error("Cannot duplicate the required part of string - string is NULL");
        return nullptr;
    }
    // strnlen reads at most n bytes, so text needs no terminator within that range. For "abcdef"
    // and n = 3 the length is 3, and 4 bytes are allocated to make room for the terminator added
    // below.
    size_t length = strnlen(text, n);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

ZEPHYL_EXPORT void zephyl_free(void *pointer) noexcept {
    // Null returns before the message, so the log shows a release only when there was a buffer.
    if (pointer == nullptr) return;
    inform("Releasing the dynamically allocated buffer...");
    free(pointer);
}

// Frees the two buffers inside the token but not the structure itself, which stays with the
// caller. Each freed pointer is set to null and its length to 0, so a second call on the same
// structure finds nothing to free.
ZEPHYL_EXPORT void zephyl_free_tokendata(zephyl_tokendata *token) noexcept {
    if (token == nullptr) return;
    if (token->payload != nullptr) {
        inform("Releasing the dynamically allocated payload...");
        free(token->payload);
        token->payload = nullptr;
        token->payload_length = 0;
    }
    if (token->keyinfo != nullptr) {
        inform("Releasing the dynamically allocated key info meta data...");
        free(token->keyinfo);
        token->keyinfo = nullptr;
        token->keyinfo_length = 0;
    }
}

}  // extern "C"

// ---- Start-up -------------------------------------------------------------------

namespace {

// Reads the leading decimal integer of a version text ("1.2.13" -> 1).
long major_version(const char *text) { return strtol(text, nullptr, 10); }

int check_zlib_version() {
    const char *available = zlibVersion();
    if (available == nullptr) return 0;
    if (major_version(kZlibVersion) > major_version(available)) {
        error(
            "Incompatible zlib version - a required major version number exceeds the "
            "available one");
        return -1;
    }
    inform("Version string of ZLib library: %s", available);
    return 0;
}

// Fallback seeding from process id, time and the C library's generator. It
// only adds to what OpenSSL gathered itself; it is not a source of entropy
// anyone should rely on, hence the status check that follows.
void seed_openssl_rand() {
    int32_t pid = static_cast<int32_t>(getpid());
    int32_t now = static_cast<int32_t>(time(nullptr));
    RAND_seed(&pid, sizeof pid);
    RAND_seed(&now, sizeof now);
    unsigned char work[1024] = {};  // cleared rather than fed as found
    RAND_seed(work, sizeof work);
    // srandom sets the state of the C library's process-wide generator, so this also changes the
    // sequence that other users of random() in the process get.
    srandom(static_cast<unsigned>(now + pid));
    for (size_t i = 0; i < sizeof work; ++i) {
        uint64_t value = static_cast<uint64_t>(random());
        work[i] = static_cast<unsigned char>(value >> (8 * (i % 8)));
    }
    RAND_seed(work, sizeof work);
}

}  // namespace

extern "C" {

int verify_openssl_rand_status(void) noexcept {
    // RAND_status is expected to give 1 (seeded) or 0 (not seeded). Seeding is tried for 0 alone;
    // another value returns -1 without touching the generator.
    int status = RAND_status();
    if (status == 1) {
        inform("OpenSSL PRNG is seeded with enough data");
        return 0;
    }
    if (status != 0) {
        error(
            "Cannot check whether OpenSSL PRNG is seeded with enough data - unhandled "
            "status %i",
            status);
        return -1;
    }
    warning("OpenSSL PRNG is not seeded with enough data - shall seed...");
    seed_openssl_rand();
    // The status is asked again because RAND_seed returns nothing that would tell whether the
    // seeding was enough.
    if (RAND_status() == 1) {
        inform("OpenSSL PRNG has been seeded with enough data");
        return 0;
    }
    error("OpenSSL PRNG has been seeded with not enough data");
    return -1;
}

ZEPHYL_EXPORT int zephyl_initialize(void) noexcept {
    inform("Version string of the Zephyl library: %s", kLibraryVersion);
    // An incompatible zlib ends start-up before the deployment settings are loaded, so deployment
    // keeps the values it had.
    if (check_zlib_version() != 0) return -1;
    inform("OpenSSL version information: %s %s", OpenSSL_version(OPENSSL_VERSION),
           OpenSSL_version(OPENSSL_PLATFORM));
    verify_openssl_rand_status();  // its outcome does not decide start-up
    // The result of the settings decides the return value: a malformed variable makes it -1, while
    // an unset one does not.
    return load_deployment_settings();
}

ZEPHYL_EXPORT void zephyl_set_module_servrec(void *servrec) noexcept {
    inform("Setting calling module's servrec to %p", servrec);
    caller_servrec = servrec;
}

ZEPHYL_EXPORT int set_zephyl_verbose_level(int level) noexcept {
    // A level outside 0 to 5 changes nothing and returns the level in force: with level 2 set,
    // asking for 7 returns 2. Asking for the current level takes the same path and logs no change.
    if (level < 0 || level > 5 || level == verbose_level) return verbose_level;
    int old_level = verbose_level;
    verbose_level = level;
    inform("Changed verbose level of the Zephyl library from %i to %i", old_level, level);
    return verbose_level;
}

// ---- Instances ------------------------------------------------------------------

ZEPHYL_EXPORT zephyl_instance *zephyl_create_instance(void) noexcept {
    inform_prio("Creating an ZPH API instance...");
    auto *instance = static_cast<zephyl_instance *>(calloc(1, sizeof(zephyl_instance)));
    if (instance == nullptr) {
        error("Cannot create an ZPH API instance - out of memory");
        return nullptr;
    }
    instance->self = instance;
    instance->cipher_suite = 1;
    instance->compression_level = 9;
    // The instance points at the shared array and does not own a copy. Settings loaded after its
    // creation therefore reach it through the same pointer, which is why that array must stay at
    // its address.
    instance->salt = deployment.default_salt;
    instance->salt_length = 8;
    instance->iterations = 1000;
    inform("Succeeded to create an ZPH API instance");
    return instance;
}

ZEPHYL_EXPORT int zephyl_release_instance(zephyl_instance *handle) noexcept {
    if (!check_handle(handle, "Cannot release an ZPH API instance")) return -1;
    if (handle->password != nullptr)
        inform_prio("Releasing buffer, dynamically allocated for the obfuscated password...");
    // Has to run while the structure is still intact, since it works through the handle that is
    // freed below. The salt is not freed here, because the instance merely points at it.
    release_password(handle);  // also wipes the kept keys
    handle->self = nullptr;
    inform_prio("Releasing an ZPH API instance...");
    free(handle);
    return 0;
}

// ---- Setters and getters -------------------------------------------------------

ZEPHYL_EXPORT int get_zephyl_iterations_number(zephyl_instance *handle, int *value) noexcept {
    // The log line below reads the field directly, so it appears even when value is null. It must
    // come after get_setting has accepted the handle.
    if (get_setting(handle, "Cannot get iterations number for the ZPH API instance",
                    &zephyl_instance::iterations, value) != 0)
        return -1;
    inform("Iterations number for the ZPH API instance: %i", handle->iterations);
    return 0;
}

ZEPHYL_EXPORT int set_zephyl_iterations_number(zephyl_instance *handle, int count) noexcept {
    if (!check_handle(handle, "Cannot set iterations number for the ZPH API instance")) return -1;
    // The smallest accepted count is 2; 1, 0 and negative numbers are refused and the previous
    // count stays in force.
    if (count < 2) {
        error(
            "Cannot set iterations number for the ZPH API instance - number of iterations "
            "%i is incorrect (should be 2 or above)",
            count);
        return -1;
    }
    int old_count = handle->iterations;
    handle->iterations = count;
    inform("Changed iterations number for the ZPH API instance from %i to %i", old_count, count);
    // Iterations are an input of the PBKDF2 keys kept in the instance. The call receives just the
    // handle, so the new count must be stored before it.
    refresh_derived_keys(handle);
    return 0;
}

ZEPHYL_EXPORT int get_zephyl_cipher_suite(zephyl_instance *handle, int *value) noexcept {
    return get_setting(handle, "Cannot get cipher suite of the ZPH API instance",
                       &zephyl_instance::cipher_suite, value);
}

ZEPHYL_EXPORT int set_zephyl_cipher_suite(zephyl_instance *handle, int suite) noexcept {
    if (!check_handle(handle, "Cannot set cipher suite for the ZPH API instance")) return -1;
    if (!is_valid_cipher_suite(suite)) {
        error("Cannot set cipher suite for the ZPH API instance - suite %i is not valid", suite);
        return -1;
    }
    // Looked up before the field is overwritten, since the message below names both suites. An
    // unknown old suite gives null, which is logged as an empty string.
    const char *old_name = zephyl_get_cipher_suite_name(handle->cipher_suite);
    // No key refresh follows, unlike for salt and iterations: key lookup takes the suite as an
    // argument, and keyed_mac has an entry per suite.
    handle->cipher_suite = suite;
    inform("Changed cipher suite for the ZPH API instance from \"%s\" to \"%s\"",
           old_name ? old_name : "", zephyl_get_cipher_suite_name(suite));
    return 0;
}

}  // extern "C"

namespace {

// strtod's reading with the fraction dropped. A value that no int can hold
// (huge, infinite, NaN) becomes -1, which no suite has, so it is refused.
int suite_from_text(const char *text) {
    double value = strtod(text, nullptr);
    // Converting a double outside the range of int is undefined, so the range is tested first. The
    // bounds lie one beyond INT_MIN and INT_MAX because the cast drops the fraction: 2147483647.5
    // still becomes 2147483647, while 2147483648 is refused. In the same way "2.9" gives 2.
    if (!std::isfinite(value) || value <= static_cast<double>(INT_MIN) - 1.0 ||
        value >= static_cast<double>(INT_MAX) + 1.0)
        return -1;
    return static_cast<int>(value);
}

}  // namespace

extern "C" {

ZEPHYL_EXPORT int set_zephyl_cipher_suite_str(zephyl_instance *handle, const char *text) noexcept {
    // The text is checked before the handle, which set_zephyl_cipher_suite validates later, so
    // with both null the log names the string.
    if (!check_text(text, "Cannot set cipher suite for the ZPH API instance",
                    " - suite ID string is null", " - suite ID string is empty"))
        return -1;
    return set_zephyl_cipher_suite(handle, suite_from_text(text));
}

ZEPHYL_EXPORT int get_zephyl_zlib_compression_level(zephyl_instance *handle, int *value) noexcept {
    return get_setting(handle, "Cannot get compression level of the ZPH API instance",
                       &zephyl_instance::compression_level, value);
}

ZEPHYL_EXPORT int set_zephyl_zlib_compression_level(zephyl_instance *handle, int level) noexcept {
    if (!check_handle(handle, "Cannot set compression level for the ZPH API instance")) return -1;
    // The range is that of zlib: -1 selects its default level, 0 stores without compression and 9
    // compresses hardest.
    if (level < -1 || level > 9) {
        error("Cannot set compression level for the ZPH API instance - level %i is not valid",
              level);
        return -1;
    }
    int old_level = handle->compression_level;
    handle->compression_level = level;
    inform("Changed compression level for the ZPH API instance from %i to %i", old_level, level);
    return 0;
}

ZEPHYL_EXPORT int set_zephyl_debug_mode(zephyl_instance *handle) noexcept {
    // Suite 0 and level 0 together leave the payload unencrypted and uncompressed. The first call
    // also validates the handle, so the second, given a valid level, has nothing left to refuse.
    if (set_zephyl_cipher_suite(handle, 0) != 0) return -1;
    return set_zephyl_zlib_compression_level(handle, 0);
}

ZEPHYL_EXPORT int set_zephyl_salt(zephyl_instance *handle, const unsigned char *salt,
                                  int salt_length) noexcept {
    if (!check_handle(handle, "Cannot set salt for the ZPH API instance")) return -1;
    // Just the pointer is stored, so the caller keeps ownership and the array must stay valid and
    // unchanged for as long as the instance uses it.
    handle->salt = salt;
    handle->salt_length = salt_length;
    // Pointer and length must both be in place first, because the refresh gets its salt through
    // the handle.
    refresh_derived_keys(handle);
    return 0;
}

int set_zephyl_obfuscate_password_str(zephyl_instance *handle, const char *text) noexcept {
    static const char kStem[] =
        "Cannot set flag, which dictates for the ZPH API instance, whether to enable or "
        "disable 3DES-decryption of password";
    // Two blanks before the dash of the null message: the system's own text.
    if (!check_handle(handle, kStem) ||
        !check_text(text, kStem, "  - string is null", " - string is empty"))
        return -1;
    if (strcasecmp(text, "true") == 0) {
        handle->obfuscate_password = 1;
    } else if (strcasecmp(text, "false") == 0) {
        handle->obfuscate_password = 0;
    } else {
        error("%s - value \"%s\" does not match \"false\" or \"true\"", kStem, text);
        return -1;
    }
    inform("Changed the password obfuscation flag for the ZPH API instance to \"%s\"",
           handle->obfuscate_password ? "true" : "false");
    return 0;
}

ZEPHYL_EXPORT int set_keymanager(zephyl_instance *handle,
                                 zephyl_keymanager_fn keymanager) noexcept {
    if (!check_handle(handle, "Cannot set keymanager function for the ZPH API instance")) return -1;
    inform("Setting up a keymanger function for the ZPH API instance...");
    // Null is accepted and removes the callback, after which is_keymanager_available returns 0.
    handle->keymanager = keymanager;
    return 0;
}

// An invalid handle gives 0, the same answer as an instance without a callback, and not the -1 of
// the setters. choose_key_source relies on the result 1 to mean that a callback can be called.
ZEPHYL_EXPORT int is_keymanager_available(zephyl_instance *handle) noexcept {
    if (!check_handle(handle,
                      "Cannot check whether KeyManager is available for the ZPH API instance"))
        return 0;
    return handle->keymanager != nullptr ? 1 : 0;
}

}  // extern "C"

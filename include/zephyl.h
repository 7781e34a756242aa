/* SPDX-License-Identifier: Apache-2.0 */
/*
 * zephyl.h - public interface of libzephyl, the Zephyl token library.
 *
 * A Zephyl token is a compressed, encrypted and authenticated key=value
 * payload carried as modified URL-safe Base64 text. This header declares
 * every export of the library; all have C linkage and plain names.
 *
 * Conventions that hold for every function below unless its comment says
 * otherwise:
 *  - an int status is 0 on success and -1 on failure; every failure has
 *    been written to the host's error log before the function returns;
 *  - a returned pointer to text or bytes is heap memory (malloc) owned by
 *    the caller, released with zephyl_free();
 *  - a handle is a pointer returned by zephyl_create_instance(); a null or
 *    released handle is refused with a logged error and changes nothing.
 *
 * Messages: the library writes every message through one log function,
 * which its host may set (zephyl_set_log_function(), below); without one
 * it uses Apache httpd's log when the process has it, else standard error.
 *
 * Threads: configure an instance (setters, password, properties file) from
 * one thread before use; zephyl_decode() and zephyl_encode() only read it
 * and may then run on many threads at once.
 */
#ifndef ZEPHYL_H
#define ZEPHYL_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(ZEPHYL_BUILDING)
#define ZEPHYL_EXPORT __attribute__((visibility("default")))
#else
#define ZEPHYL_EXPORT
#endif

#ifdef __cplusplus
#define ZEPHYL_NOEXCEPT noexcept
#else
#define ZEPHYL_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types ------------------------------------------------------------ */

/* Opaque library instance: settings, password and cipher keys. */
typedef struct zephyl_instance zephyl_instance;

/* One token's parts. The record is the caller's storage; keyinfo and
 * payload are heap buffers owned through it and released with
 * zephyl_free_tokendata(). payload_length excludes the terminating NUL. */
typedef struct zephyl_tokendata {
    uint8_t version;        /* token format version, 0 or 1 */
    uint8_t cipher_suite;   /* 0..3 */
    uint8_t keyinfo_length; /* always 0 */
    unsigned char *keyinfo; /* always null */
    int32_t payload_length;
    char *payload; /* NUL-terminated key=value lines */
} zephyl_tokendata;

/* Key-lookup callback. decoding is 1 when called from zephyl_decode() and 0
 * from zephyl_encode(); keyinfo is null and keyinfo_length 0 in this
 * version. On success it stores a malloc'ed key and its length and returns
 * 0; when decoding, -1 means "no key for this token, or it has expired";
 * any other value is a failure. The library frees the key after use. The
 * three opaque pointers are those given to zephyl_decode()/zephyl_encode(). */
typedef int (*zephyl_keymanager_fn)(int decoding, const unsigned char *keyinfo, int keyinfo_length,
                                    int cipher_suite, unsigned char **key, int *key_length,
                                    void *opaque1, void *opaque2, void *opaque3);

/* Cipher suite ids. */
#define ZEPHYL_SUITE_NULL 0   /* no cipher, SHA-1 digest: tests only */
#define ZEPHYL_SUITE_AES256 1 /* AES-256-CBC, HMAC-SHA1 */
#define ZEPHYL_SUITE_AES128 2 /* AES-128-CBC, HMAC-SHA1 */
#define ZEPHYL_SUITE_3DES 3   /* Triple-DES EDE CBC, HMAC-SHA1 */

/* ---- Where messages go ---------------------------------------------------- */

/* The library knows its host's server record only by name. */
struct server_rec;

/* A log function the host sets. level is a syslog level, which httpd's
 * APLOG_ levels equal: 3 error, 4 warning, 6 info. file and line name the
 * library's place ("zephyl" and a line); text is the finished message,
 * NUL-terminated, without a line end (data, never a format); servrec is
 * caller_servrec. It must return normally (no exception, no unwind) and may
 * be called from several threads at once. */
typedef void (*zephyl_log_fn)(int level, const char *file, int line, const char *text,
                              void *servrec);

/* Sets the process-wide log function, at start-up, before other threads
 * use the library. Null restores the default: httpd's ap_log_error_() with
 * no module index when the process defines it (an existing host, such as a
 * module that never set a function, keeps working unchanged), otherwise one
 * line "zephyl: <error|warning|info>: <text>" on standard error. */
ZEPHYL_EXPORT void zephyl_set_log_function(zephyl_log_fn log) ZEPHYL_NOEXCEPT;

/* Apache httpd 2.4's log call (http_log.h), which the default function
 * uses when the process defines it; the library refers to it weakly, so a
 * program without it links and runs. The declaration repeats httpd's with
 * plain C types (apr_status_t is an int), so a host that includes both
 * headers compiles, and a definition whose signature drifts does not. The
 * library calls it with file "zephyl", its own line, module_index -1, level
 * or'ed with 16 (no errno), status 0, s = caller_servrec, format "%s" and
 * the text. */
void ap_log_error_(const char *file, int line, int module_index, int level, int status,
                   const struct server_rec *s, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;

/* Host server record handed to every log call (an Apache server_rec). */
ZEPHYL_EXPORT extern void *caller_servrec;

/* ---- Library, instance and settings ------------------------------------- */

/* Static text "Zephyl/<version>": the version this library was built as. */
ZEPHYL_EXPORT const char *get_zephyl_library_version(void) ZEPHYL_NOEXCEPT;
/* 1 when suite is 0..3, else 0. */
ZEPHYL_EXPORT int is_valid_cipher_suite(int suite) ZEPHYL_NOEXCEPT;
/* Static name of the suite, or null for an unknown id. */
ZEPHYL_EXPORT const char *zephyl_get_cipher_suite_name(int suite) ZEPHYL_NOEXCEPT;

/* The process heap's allocator, unchanged. */
ZEPHYL_EXPORT void *zephyl_malloc(size_t size) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT void *zephyl_calloc(size_t count, size_t size) ZEPHYL_NOEXCEPT;
/* New heap copy, or null (null input is logged). */
ZEPHYL_EXPORT char *zephyl_strdup(const char *text) ZEPHYL_NOEXCEPT;
/* New heap copy of at most n bytes, stopping at a NUL, always terminated. */
ZEPHYL_EXPORT char *zephyl_strndup(const char *text, size_t n) ZEPHYL_NOEXCEPT;
/* Frees memory the library handed out; null is ignored. */
ZEPHYL_EXPORT void zephyl_free(void *pointer) ZEPHYL_NOEXCEPT;
/* Frees payload and keyinfo and zeroes their lengths; the record itself,
 * version and cipher_suite stay. Null is ignored. */
ZEPHYL_EXPORT void zephyl_free_tokendata(zephyl_tokendata *token) ZEPHYL_NOEXCEPT;

/* Process-wide start-up, once before any instance is used: checks zlib,
 * reports OpenSSL, seeds its generator when needed, and reads the
 * deployment settings ZEPHYL_DEFAULT_SALT, ZEPHYL_OBFUSCATION_KEY and
 * ZEPHYL_OBFUSCATION_IV from the environment. 0/-1. */
ZEPHYL_EXPORT int zephyl_initialize(void) ZEPHYL_NOEXCEPT;

/* New instance with the defaults (suite 1, level 9, default salt, 1000
 * iterations), or null when out of memory. */
ZEPHYL_EXPORT zephyl_instance *zephyl_create_instance(void) ZEPHYL_NOEXCEPT;
/* Wipes the password and derived keys and frees the instance. 0/-1. */
ZEPHYL_EXPORT int zephyl_release_instance(zephyl_instance *handle) ZEPHYL_NOEXCEPT;

/* Sets the server record handed to the host's log (process-wide). */
ZEPHYL_EXPORT void zephyl_set_module_servrec(void *servrec) ZEPHYL_NOEXCEPT;
/* Sets the process-wide verbosity (0..5; other values are ignored) and
 * returns the level in force afterwards. */
ZEPHYL_EXPORT int set_zephyl_verbose_level(int level) ZEPHYL_NOEXCEPT;

/* Getters store through value when it is not null. 0/-1. */
ZEPHYL_EXPORT int get_zephyl_iterations_number(zephyl_instance *handle, int *value) ZEPHYL_NOEXCEPT;
/* count must be 2 or more. */
ZEPHYL_EXPORT int set_zephyl_iterations_number(zephyl_instance *handle, int count) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int get_zephyl_cipher_suite(zephyl_instance *handle, int *value) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int set_zephyl_cipher_suite(zephyl_instance *handle, int suite) ZEPHYL_NOEXCEPT;
/* text is read as strtod reads it, the fraction dropped. */
ZEPHYL_EXPORT int set_zephyl_cipher_suite_str(zephyl_instance *handle,
                                              const char *text) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int get_zephyl_zlib_compression_level(zephyl_instance *handle,
                                                    int *value) ZEPHYL_NOEXCEPT;
/* level in -1..9. */
ZEPHYL_EXPORT int set_zephyl_zlib_compression_level(zephyl_instance *handle,
                                                    int level) ZEPHYL_NOEXCEPT;
/* Suite 0 and compression level 0. */
ZEPHYL_EXPORT int set_zephyl_debug_mode(zephyl_instance *handle) ZEPHYL_NOEXCEPT;
/* Stores the pointer, not a copy: the caller keeps the salt alive. */
ZEPHYL_EXPORT int set_zephyl_salt(zephyl_instance *handle, const unsigned char *salt,
                                  int salt_length) ZEPHYL_NOEXCEPT;
/* Installs (or with null clears) the key-lookup callback. */
ZEPHYL_EXPORT int set_keymanager(zephyl_instance *handle,
                                 zephyl_keymanager_fn keymanager) ZEPHYL_NOEXCEPT;
/* 1 when a callback is installed, else 0 (also for a bad handle). */
ZEPHYL_EXPORT int is_keymanager_available(zephyl_instance *handle) ZEPHYL_NOEXCEPT;

/* ---- Text encodings ------------------------------------------------------ */

/* 1 when text of the given length looks like a token text, else 0.
 * Allocates nothing. */
ZEPHYL_EXPORT int is_zephyl(const char *text, int length) ZEPHYL_NOEXCEPT;
/* Standard Base64 ('=' padding). *out gets a NUL-terminated heap text and
 * *out_length (may be null) its length. 0/-1; on failure *out is null. */
ZEPHYL_EXPORT int base64_encode(const unsigned char *in, int length, char **out,
                                int *out_length) ZEPHYL_NOEXCEPT;
/* Strict decoding: no line breaks, padding only in the last two places.
 * *out gets heap bytes (NUL-terminated, not counted) and *out_length their
 * count; both are required. 0/-1. */
ZEPHYL_EXPORT int base64_decode(const char *in, int length, unsigned char **out,
                                int *out_length) ZEPHYL_NOEXCEPT;
/* The token coding: alphabet "-_" and '*' padding; otherwise as above. */
ZEPHYL_EXPORT int base64_url_safe_modified_encode(const unsigned char *in, int length, char **out,
                                                  int *out_length) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int base64_url_safe_modified_decode(const char *in, int length, unsigned char **out,
                                                  int *out_length) ZEPHYL_NOEXCEPT;

/* ---- Passwords, keys and IVs --------------------------------------------- */

/* password is standard Base64; the decoded bytes replace the instance's
 * password (a failed decoding keeps the old one). 0/-1. */
ZEPHYL_EXPORT int set_zephyl_password(zephyl_instance *handle,
                                      const char *password) ZEPHYL_NOEXCEPT;
/* As set_zephyl_password(), then de-obfuscates it with the deployment's
 * Triple-DES key and IV. 0/-1. */
ZEPHYL_EXPORT int set_zephyl_obfuscated_password(zephyl_instance *handle,
                                                 const char *password) ZEPHYL_NOEXCEPT;
/* 1 when both a password and a salt are set, else 0. */
ZEPHYL_EXPORT int is_password_based_generation_available(zephyl_instance *handle) ZEPHYL_NOEXCEPT;
/* PBKDF2-HMAC-SHA1 key of the suite's length (32, 16, 24 bytes for suites
 * 1, 2, 3). *key gets a heap buffer, *key_length its length. 0/-1. */
ZEPHYL_EXPORT int generate_password_based_key(const unsigned char *password, int password_length,
                                              int suite, const unsigned char *salt, int salt_length,
                                              int iterations, unsigned char **key,
                                              int *key_length) ZEPHYL_NOEXCEPT;
/* Fills buffer with length cryptographically strong random bytes. 0/-1. */
ZEPHYL_EXPORT int generate_random_ivec(unsigned char *buffer, int length) ZEPHYL_NOEXCEPT;

/* ---- Tokens -------------------------------------------------------------- */

/* Verifies, decrypts and decompresses a token text (NUL-terminated).
 * 0: success, token filled (payload is the caller's, see
 *    zephyl_free_tokendata());
 * -1: unusable arguments, text that is not modified Base64, or the key
 *    manager has no key for the token;
 * -2: any other failure (structure, cipher, decompression, MAC, memory).
 * On failure the token's pointers are null and its lengths 0. */
ZEPHYL_EXPORT int zephyl_decode(zephyl_instance *handle, const char *token_text,
                                zephyl_tokendata *token, void *opaque1, void *opaque2,
                                void *opaque3) ZEPHYL_NOEXCEPT;
/* The step at which a token did not open (zephyl_decode_with_failure). */
enum {
    ZEPHYL_DECODE_OPENED = 0,        /* no failure */
    ZEPHYL_DECODE_UNUSABLE = 1,      /* unusable arguments or token length */
    ZEPHYL_DECODE_STRUCTURE = 2,     /* not modified Base64, or its binary structure */
    ZEPHYL_DECODE_KEY = 3,           /* no key for the token */
    ZEPHYL_DECODE_CIPHER = 4,        /* decryption or its padding */
    ZEPHYL_DECODE_DECOMPRESSION = 5, /* not a zlib stream */
    ZEPHYL_DECODE_PAYLOAD_LIMIT = 6, /* the payload text exceeds the library's limit */
    ZEPHYL_DECODE_MAC = 7            /* the MAC does not match */
};
/* As zephyl_decode(), and *failure (when not null) gets the ZEPHYL_DECODE_*
 * step at which the token did not open, ZEPHYL_DECODE_OPENED on success. */
ZEPHYL_EXPORT int zephyl_decode_with_failure(zephyl_instance *handle, const char *token_text,
                                             zephyl_tokendata *token, void *opaque1, void *opaque2,
                                             void *opaque3, int *failure) ZEPHYL_NOEXCEPT;
/* Reads only the fixed fields of a token text (magic, version, cipher suite,
 * IV and key-info lengths, payload length against the text's length), with
 * no key and no decryption, and sets the token's version and cipher_suite.
 * 0 when they are sound; -1 for unusable arguments or a text that is not
 * modified Base64 in length or in its first characters; -2 for an invalid
 * structure. The rest of the text is not read. */
ZEPHYL_EXPORT int zephyl_decode_header(const char *token_text,
                                       zephyl_tokendata *token) ZEPHYL_NOEXCEPT;
/* Builds the token text of the record (fresh random IV per call). Returns a
 * heap text for zephyl_free(), or null on failure. The record is only read. */
ZEPHYL_EXPORT char *zephyl_encode(zephyl_instance *handle, const zephyl_tokendata *token,
                                  void *opaque1, void *opaque2, void *opaque3) ZEPHYL_NOEXCEPT;

/* Reads password, cipher-suite and obfuscate-password from an agent
 * properties file into the instance. 0 when the file was read, every known
 * property was accepted and a password is defined; -1 otherwise. */
ZEPHYL_EXPORT int set_velmoraagent_configuration_file(zephyl_instance *handle,
                                                      const char *path) ZEPHYL_NOEXCEPT;

/* ---- Payload text --------------------------------------------------------- */

/* First value of key (trimmed, unquoted, unescaped) as a heap string, or
 * null when absent or on failure. */
ZEPHYL_EXPORT char *zephyl_get_payload_value(const char *payload, const char *key) ZEPHYL_NOEXCEPT;
/* Every value of key in line order, null-terminated heap array for
 * zephyl_free_values_array(); null when absent or on failure. */
ZEPHYL_EXPORT char **zephyl_get_payload_values_array(const char *payload,
                                                     const char *key) ZEPHYL_NOEXCEPT;
/* Frees the array and its strings; null is ignored. */
ZEPHYL_EXPORT void zephyl_free_values_array(char **values) ZEPHYL_NOEXCEPT;
/* Key and stored value of the first well-formed line whose line number is
 * index or more (lines count from 0, and every line counts, blank and
 * malformed ones too), as heap strings. 0/-1; -1 also when there is none. */
ZEPHYL_EXPORT int zephyl_get_payload_item(const char *payload, int index, char **key,
                                          char **value) ZEPHYL_NOEXCEPT;
/* Start of the key's first line inside payload (not a copy), or null. */
ZEPHYL_EXPORT const char *zephyl_find_line(const char *payload, const char *key) ZEPHYL_NOEXCEPT;
/* Replaces the first value of key or appends a line. *payload must be heap
 * memory (or null); it may be replaced by a new buffer, the old one freed.
 * A value holding a line feed is refused. 0/-1. */
ZEPHYL_EXPORT int zephyl_set_payload_value(char **payload, const char *key,
                                           const char *value) ZEPHYL_NOEXCEPT;

/* ---- Typed payload values -------------------------------------------------- */

/* "%Y-%m-%dT%H:%M:%SZ" UTC text to seconds since the epoch. 0/-1. */
ZEPHYL_EXPORT int zephyl_get_time(const char *text, time_t *value) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int zephyl_set_payload_time(char **payload, const char *key,
                                          time_t value) ZEPHYL_NOEXCEPT;
/* Getters: value may be null (then the payload value is only validated);
 * otherwise it is set to 0 first. 0/-1. */
ZEPHYL_EXPORT int zephyl_get_payload_time(const char *payload, const char *key,
                                          time_t *value) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int zephyl_get_payload_true_or_false(const char *payload, const char *key,
                                                   int *value) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int zephyl_get_payload_yes_or_no(const char *payload, const char *key,
                                               int *value) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int zephyl_get_payload_long(const char *payload, const char *key,
                                          long *value) ZEPHYL_NOEXCEPT;
ZEPHYL_EXPORT int zephyl_get_payload_int(const char *payload, const char *key,
                                         int *value) ZEPHYL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZEPHYL_H */

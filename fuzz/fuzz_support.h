// What the fuzz targets share: the token instance every decoder target and
// the seed generator use, input splitting and a hard stop for broken
// invariants. Each target defines its own silent ap_log_error_.
#ifndef VL_FUZZ_SUPPORT_H
#define VL_FUZZ_SUPPORT_H

#include "internal.h"
#include "zephyl.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// The instance keeps a pointer to the salt, so it lives for the whole run.
inline const unsigned char kSalt[8] = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x48, 0xaf, 0x16};
constexpr char kPasswordBase64[] = "ZnV6ei1wYXNzd29yZA==";  // "fuzz-password"

// Library start-up, at full verbosity so that every log line is formatted.
inline void start_library() {
    zephyl_initialize();
    set_zephyl_verbose_level(5);
}

// The password-based instance of the decoder targets and the seeds.
inline zephyl_instance *password_instance() {
    zephyl_instance *instance = zephyl_create_instance();
    if (instance == nullptr || set_zephyl_salt(instance, kSalt, sizeof kSalt) != 0 ||
        set_zephyl_password(instance, kPasswordBase64) != 0)
        abort();
    return instance;
}

// A broken invariant is a crash for the fuzzer.
[[noreturn]] inline void fail(const char *what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

// The input cut at its first NUL bytes into parts; missing parts are absent.
struct Parts {
    std::string part[3];
    bool present[3] = {false, false, false};
};

inline Parts split(const uint8_t *data, size_t size, int count) {
    Parts parts;
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    for (int i = 0; i < count && (p < end || i == 0); ++i) {
        const char *nul = i + 1 < count ? static_cast<const char *>(memchr(p, '\0', end - p))
                                        : nullptr;
        const char *stop = nul != nullptr ? nul : end;
        parts.part[i].assign(p, stop);
        parts.present[i] = true;
        if (nul == nullptr) break;
        p = nul + 1;
    }
    return parts;
}

// For the targets' silent host log: reads the text the library hands over,
// so that a bad string argument is caught by the sanitizers.
inline void read_log_text(const char *format, va_list args) {
    if (strcmp(format, "%s") != 0) return;
    volatile size_t length = strlen(va_arg(args, const char *));
    (void)length;
}

// A heap copy of text for the setters, which replace and free the buffer.
inline char *heap_copy(const std::string &text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy == nullptr) abort();
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace fuzz

#endif  // VL_FUZZ_SUPPORT_H

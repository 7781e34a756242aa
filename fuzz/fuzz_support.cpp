// SPDX-License-Identifier: Apache-2.0
// The fuzz targets' shared pieces; see fuzz_support.h.
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The host log of every target: writes nothing, but reads the text the
// library hands over, so that a bad string argument is caught by the
// sanitizers.
extern "C" void ap_log_error_(const char *, int, int, int, int, const server_rec *,
                              const char *format, ...) {
    // The va_arg below reads exactly one C string, which only this format promises; reading
    // another argument type that way would be undefined.
    if (strcmp(format, "%s") != 0) return;
    va_list args;
    va_start(args, format);
    // The volatile store keeps the compiler from dropping strlen, whose read of the text is the
    // whole point.
    volatile size_t length = strlen(va_arg(args, const char *));
    (void)length;
    va_end(args);
}

namespace fuzz {

const unsigned char kSalt[8] = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x48, 0xaf, 0x16};
const char kPasswordBase64[] = "ZnT1ku1mYYYrd40jRF==";

void start_library() {
    zephyl_initialize();
    set_zephyl_verbose_level(5);
}

// Each call makes a separate instance that belongs to the caller; any failed step aborts, so the
// result is never null.
zephyl_instance *password_instance() {
    zephyl_instance *instance = zephyl_create_instance();
    if (instance == nullptr || set_zephyl_salt(instance, kSalt, sizeof kSalt) != 0 ||
        set_zephyl_password(instance, kPasswordBase64) != 0)
        abort();
    return instance;
}

void fail(const char *what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

// Cuts at no more than count - 1 NULs, and the last part keeps the rest, NULs included: "a\0b\0c"
// with count 2 gives "a" and "b\0c". Count must not exceed 3, the size of the arrays in Parts.
Parts split(const uint8_t *data, size_t size, int count) {
    Parts parts;
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + size;
    // The i == 0 case makes the first part present even for empty input. A later part needs at
    // least one byte left, so "a\0" leaves the second absent.
    for (int i = 0; i < count && (p < end || i == 0); ++i) {
        const char *nul =
            i + 1 < count ? static_cast<const char *>(memchr(p, '\0', end - p)) : nullptr;
        const char *stop = nul != nullptr ? nul : end;
        parts.part[i].assign(p, stop);
        parts.present[i] = true;
        if (nul == nullptr) break;
        p = nul + 1;
    }
    return parts;
}

char *heap_copy(const std::string &text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy == nullptr) abort();
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// strchr also matches the terminating NUL of its list, so '\0' has to be excluded first.
bool is_blank(char c) { return c != '\0' && strchr(" \t\n\v\f\r", c) != nullptr; }

bool plain_key(const std::string &key) {
    // The empty test must come first, because front() and back() are undefined on an empty string.
    return !key.empty() && key.find_first_of("=\n") == std::string::npos &&
           !is_blank(key.front()) && !is_blank(key.back());
}

bool payload_well_formed(const zephyl_tokendata &token) {
    if (token.payload == nullptr) return token.payload_length == 0;
    return token.payload_length > 0 && token.payload[token.payload_length] == '\0';
}

void InputFile::open(const char *tag) {
    for (const char *dir : {"/dev/shm", "/tmp"}) {
        char name[96];
        snprintf(name, sizeof name, "%s/vl-fuzz-%s-XXXXXX", dir, tag);
        fd_ = mkstemp(name);
        if (fd_ < 0) continue;
        // The open descriptor keeps the file alive without its name, and the /proc path built from
        // it lets readers open it again. fd_ therefore has to stay open as long as path_ is used.
        unlink(name);
        snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
        return;
    }
    abort();
}

void InputFile::write(const uint8_t *data, size_t size) {
    // Without the truncation, 3 bytes written after an input of 10 would leave 7 old bytes at the
    // end.
    if (ftruncate(fd_, 0) != 0) abort();
    for (size_t done = 0; done < size;) {
        // The explicit offset makes each write independent of the descriptor's position, and a
        // short write resumes at done.
        ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
}

}  // namespace fuzz

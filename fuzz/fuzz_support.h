/* SPDX-License-Identifier: Apache-2.0 */
// What the fuzz targets share: the host log they all link (silent, but it
// reads every text the library hands over), library start-up, the token
// instance of the decoder targets and the seed generator, input splitting,
// the checks several targets make, and a hard stop for broken invariants.
#ifndef VL_FUZZ_SUPPORT_H
#define VL_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "internal.h"
#include "zephyl.h"

namespace fuzz {

// The instance keeps a pointer to the salt, so it lives for the whole run.
extern const unsigned char kSalt[8];
extern const char kPasswordBase64[];  // "fuzz-password"

// Library start-up, at full verbosity so that every log line is formatted.
void start_library();

// The password-based instance of the decoder targets and the seeds.
zephyl_instance *password_instance();

// The file through which readers of files see each input. Memory-backed where
// possible (rewriting a truncated file on a disk file system flushes it on
// every close, which would dominate each run), unlinked at once and reached
// through its descriptor, so a crashing run leaves nothing behind. open()
// aborts when no such file can be made.
class InputFile {
  public:
    void open(const char *tag);
    void write(const uint8_t *data, size_t size);  // replaces the contents; aborts on failure
    const char *path() const { return path_; }

  private:
    char path_[64] = {};
    int fd_ = -1;
};

// A broken invariant is a crash for the fuzzer.
[[noreturn]] void fail(const char *what);

// The input cut at its first NUL bytes into parts; missing parts are absent.
struct Parts {
    std::string part[3];
    bool present[3] = {false, false, false};
};
Parts split(const uint8_t *data, size_t size, int count);

// A heap copy of text for the setters, which replace and free the buffer.
char *heap_copy(const std::string &text);

// The payload's white space: the default locale's six characters.
bool is_blank(char c);

// A key that a payload reader finds exactly as the setter writes it.
bool plain_key(const std::string &key);

// An empty token payload comes back as null; any other as a text terminated
// at its length.
bool payload_well_formed(const zephyl_tokendata &token);

}  // namespace fuzz

#endif  // VL_FUZZ_SUPPORT_H

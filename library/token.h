/* SPDX-License-Identifier: Apache-2.0 */
// token.h - what token decoding and encoding share: layout constants, the
// zlib stream guard, logged buffer holders and the token's cipher key.
#ifndef ZEPHYL_TOKEN_H
#define ZEPHYL_TOKEN_H

#include <zlib.h>

#include <cstdlib>

#include "internal.h"

// The fixed fields: magic (3), version, suite, MAC (20), IV length,
// key-info length, payload length (2).
constexpr int kFixedFieldBytes = 29;
constexpr int kMaxPayloadField = 65535;  // the payload length field has 16 bits
// The longest payload text a token may carry, in both directions. Far more
// than a cookie holds even compressed, and the bound that keeps the
// decompression of a forged token cheap: 65535 bytes of deflate data can
// otherwise expand to some 64 MB, and suite 0 needs no key to try.
constexpr int kMaxPayloadText = 65536;
constexpr int kTokenVersion = 1;  // newest format version we read and write
constexpr char kTokenMagic[] = "ZPH";
// The oldest zlib interface the token streams need.
constexpr char kZlibVersion[] = "1.2.5";

// Deflate window and memory level. The stream header records the window, so
// every inflater reads these tokens. zlib's defaults (32 KB window, memory
// level 8) allocate about 260 KB per stream, far more than a session token
// of a few hundred bytes needs, and that allocation dominated the cost of an
// encode; a 4 KB window with level 5 tables takes about 40 KB and gives the
// same compressed size up to payloads of several KB (bench/ measures both).
constexpr int kDeflateWindowBits = 12;
constexpr int kDeflateMemLevel = 5;

// Refuses a null or invalid handle with "<stem> handle is null" or "<stem>
// handle is not valid" (decoding and encoding word them so).
bool check_token_handle(const zephyl_instance *handle, const char *stem);

// Refuses a format version newer than kTokenVersion, for decoding and encoding alike.
// `log` is error() for a version the caller asks for, token_fault() for one
// read from a token.
bool check_token_version(int version, void (*log)(const char *, ...));

// A zlib stream that is always ended, once. Token code keeps one per thread
// (thread_local) and resets it between tokens: opening a stream allocates and
// clears some 40 KB, which inside a server costs more than compressing a
// session's payload.
template <int (*End)(z_streamp), int (*Reset)(z_streamp)>
class ZStream {
  public:
    ZStream() = default;
    ZStream(const ZStream &) = delete;
    ZStream &operator=(const ZStream &) = delete;
    ~ZStream() { end(); }

    // Records the result of inflateInit/deflateInit on stream.
    int opened(int rc) {
        open_ = rc == Z_OK;
        return rc;
    }
    void end() {
        if (open_) End(&stream);
        open_ = false;
    }
    // Makes an open stream ready for a new token, exactly as a fresh one,
    // whatever state the last token left it in. Otherwise (never opened,
    // ended after a failure, or the reset refused) ends and clears it for a
    // new init and returns false.
    bool reuse() {
        if (open_ && Reset(&stream) == Z_OK) return true;
        end();
        stream = z_stream{};
        return false;
    }
    // Forgets the finished token's buffers, which their owners free.
    void drop_buffers() {
        stream.next_in = nullptr;
        stream.avail_in = 0;
        stream.next_out = nullptr;
        stream.avail_out = 0;
    }

    z_stream stream{};

  private:
    bool open_ = false;
};
using InflateStream = ZStream<inflateEnd, inflateReset>;
using DeflateStream = ZStream<deflateEnd, deflateReset>;

// A malloc buffer that logs its release message (inform level) when freed,
// whether on the way out of a success or of a failure.
class LoggedBuffer {
  public:
    explicit LoggedBuffer(const char *release_message) : message_(release_message) {}
    LoggedBuffer(const LoggedBuffer &) = delete;
    LoggedBuffer &operator=(const LoggedBuffer &) = delete;
    ~LoggedBuffer() { release(); }

    unsigned char *get() const { return bytes_; }
    // Takes a new pointer (from malloc or realloc) without logging.
    void reset(void *bytes) { bytes_ = static_cast<unsigned char *>(bytes); }
    // Hands the buffer over; nothing is logged or freed.
    unsigned char *take() {
        unsigned char *bytes = bytes_;
        bytes_ = nullptr;
        return bytes;
    }
    void release();

  private:
    const char *message_;
    unsigned char *bytes_ = nullptr;
};

// The cipher key of one token: either the instance's kept derived key (only
// read) or a buffer from the key-manager callback (wiped and freed).
class TokenKey {
  public:
    explicit TokenKey(const char *release_message) : message_(release_message) {}
    TokenKey(const TokenKey &) = delete;
    TokenKey &operator=(const TokenKey &) = delete;
    ~TokenKey() { release(); }

    // The instance's kept PBKDF2 key of the suite, logging shall first and,
    // on success, derived with the key length. 0/-1.
    int derive(const zephyl_instance *instance, int suite, const char *shall, const char *derived);
    // Logs querying and asks the key-manager callback; a key it supplies
    // with the answer 0 is held. Returns the callback's answer.
    int query(const zephyl_instance *instance, int decoding, int suite, void *const opaque[3],
              const char *querying);
    // Fits the key to the suite's key length: equal is used, longer is cut
    // (for the cipher and the MAC alike), shorter is refused as weak. 0/-1.
    int align(int suite);
    void release();

    const unsigned char *bytes() const { return bytes_; }
    int length() const { return length_; }
    // The instance's kept key, else no serial (a callback's key).
    const KeptKey &kept() const { return kept_; }

  private:
    void hold_kept(const unsigned char *bytes, int length);
    void hold_callback(unsigned char *bytes, int length);

    const char *message_;
    const unsigned char *bytes_ = nullptr;
    KeptKey kept_;
    unsigned char *owned_ = nullptr;  // callback buffer, null for a kept key
    int owned_length_ = 0;
    int length_ = 0;
    bool held_ = false;
};

// Which key source an encrypted token uses: password-based generation when
// available, else the key-manager callback. With neither, logs
// neither_message and returns false.
bool choose_key_source(zephyl_instance *instance, const char *neither_message, bool *use_password);

// The cipher step over a payload field, in place: logs the key conversion,
// a key-schedule failure, the direction's progress line and its success.
// 0/-1.
int crypt_payload(int suite, const TokenKey &key, const unsigned char *iv, unsigned char *buffer,
                  int length, bool encrypt);

#endif  // ZEPHYL_TOKEN_H

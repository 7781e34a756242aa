// SPDX-License-Identifier: Apache-2.0
// encode.cpp - zephyl_encode: payload text to token text.
#include <openssl/crypto.h>

#include <cstring>

#include "token.h"

namespace {

// AES in CBC mode takes a 16-byte IV and DES-EDE3 an 8-byte one, so 16 bytes hold the IV of each
// encrypting suite.
constexpr int kMaxIvLength = 16;

// The IV of the token; logs its release like the other parts of a token.
class TokenIv {
  public:
    ~TokenIv() { release(); }
    unsigned char bytes[kMaxIvLength] = {};
    // Zero means that no IV exists. That is the state for suite 0 and until encrypt() has filled
    // bytes; the MAC and the token layout both take the IV's size from here.
    int length = 0;
    void release() {
        // Makes a second release silent: after assemble() has released the IV, the destructor
        // finds length 0 and logs nothing.
        if (length == 0) return;
        inform("Releasing the IV vector...\n");
        length = 0;
    }
};

// The state of one encode call, passed through every step. compress() fills field, seal_payload()
// pads and encrypts it in place and sets key and iv, calculate_mac() fills mac, and assemble()
// copies the parts into structure. An early return at any step leaves the clean-up to the members'
// destructors.
struct Encoding {
    zephyl_instance *instance;
    // Borrowed from the caller, like instance; both must stay valid until the call returns.
    const zephyl_tokendata *record;
    void *opaque[3];

    // Released in reverse order: compressed buffer, key, IV, structure.
    LoggedBuffer structure{"Releasing the binary structure...\n"};
    TokenIv iv;
    TokenKey key{"Cleaning up and releasing the encryption key...\n"};
    LoggedBuffer field{"Releasing the compressed buffer...\n"};

    int suite = 0;
    int capacity = 0;      // bytes allocated for field
    int field_length = 0;  // compressed, later padded and encrypted
    bool use_password = false;
    unsigned char mac[kMacLength] = {};
};

bool check_record(const zephyl_tokendata *record) {
    if (!record) {
        error("Cannot create token - input data is not supplied\n");
        return false;
    }
    inform_prio("Verifying the input data...\n");
    inform_prio("Verifying the token's version...\n");
    if (!check_token_version(record->version, error)) return false;
    inform("ZPH version: %i\n", record->version);
    if (!is_valid_cipher_suite(record->cipher_suite)) {
        error("Cipher suite %i is unhandled\n", record->cipher_suite);
        return false;
    }
    inform("Cipher suite: %s\n", zephyl_get_cipher_suite_name(record->cipher_suite));
    if (!record->payload && record->payload_length != 0) {
        error("A non-zero payload length %i is specified, while payload is NULL\n",
              record->payload_length);
        return false;
    }
    if (record->payload_length < 0) {
        error("Cannot encode the token - payload length %i is not valid\n", record->payload_length);
        return false;
    }
    if (record->keyinfo || record->keyinfo_length != 0) {
        error(
            "Cannot encode the token - KeyInfo metadata is not supported in this version of "
            "the Zephyl library\n");
        return false;
    }
    // An encrypted suite needs a payload: without one there is no IV and no
    // key for the MAC, and no decoder accepts such a token.
    if ((!record->payload || record->payload_length == 0) && record->cipher_suite != 0) {
        error("Cannot encode the token - an empty payload is not supported by cipher suite %i\n",
              record->cipher_suite);
        return false;
    }
    return true;
}

// This thread's deflate stream and the level it was opened with (the other
// init parameters are constants).
struct KeptDeflate {
    DeflateStream zs;
    int level = 0;
};
// One stream per thread lets concurrent encode calls compress without a lock, and lets later calls
// on the same thread skip the zlib set-up.
thread_local KeptDeflate kept_deflate;

// Reuses the thread's stream when it was opened with this level, else opens
// it anew.
int start_deflate(KeptDeflate &kept, int level) {
    // Both conditions are needed: a stream opened at level 6 must not serve an instance set to
    // level 9, even if it could be reused.
    if (kept.level == level && kept.zs.reuse()) return Z_OK;
    // The old stream has to be closed before its z_stream is overwritten, because that structure
    // holds the pointer to zlib's internal state. The zeroed structure also makes zlib use its
    // default allocator.
    kept.zs.end();
    kept.zs.stream = z_stream{};
    kept.level = level;
    return kept.zs.opened(deflateInit2_(&kept.zs.stream, level, Z_DEFLATED, kDeflateWindowBits,
                                        kDeflateMemLevel, Z_DEFAULT_STRATEGY, kZlibVersion,
                                        sizeof(z_stream)));
}

bool open_deflate(KeptDeflate &kept, int level) {
    inform("Initializing stream for compression of payload...\n");
    int rc = start_deflate(kept, level);
    if (rc == Z_OK) return true;
    if (rc == Z_MEM_ERROR)
        error("Cannot initialize stream for compression - out of memory\n");
    else if (rc == Z_STREAM_ERROR)
        error("Cannot initialize stream for compression - compression level %i is incorrect\n",
              level);
    else if (rc == Z_VERSION_ERROR)
        error("Cannot initialize stream for compression - not an expected version of library\n");
    else
        error("Cannot initialize stream for compression - unhandled error %i\n", rc);
    return false;
}

// Needs an opened stream, since deflateBound() depends on the parameters given at initialization.
// Sets capacity and field together; field_length stays 0 until the compression has run.
bool allocate_field(DeflateStream &zs, Encoding &e, int length) {
    inform("Payload length: %i bytes\n", length);
    inform("Requesting upper bound of the compressed size...\n");
    // zlib before 1.3 under-estimates level 0 with a small window (it gives
    // the fixed-block bound, too short for stored blocks), so the bound of
    // the default stream, which covers stored blocks, is taken when larger.
    uLong bound = deflateBound(&zs.stream, static_cast<uLong>(length));
    uLong stored_bound = compressBound(static_cast<uLong>(length));
    if (stored_bound > bound) bound = stored_bound;
    // A payload with a larger bound may still compress to a size that fits, so the buffer is
    // capped rather than the payload refused. If the result does not fit after all, deflate()
    // cannot finish and compress() fails. The cap also keeps the cast to int below in range.
    if (bound > static_cast<uLong>(kMaxPayloadField)) {
        inform(
            "Truncating upper bound on the compressed size from %lu to %i bytes, the longest "
            "payload field of a token...\n",
            bound, kMaxPayloadField);
        bound = kMaxPayloadField;
    }
    e.capacity = static_cast<int>(bound);
    inform("Allocating buffer of %i bytes for the compressed payload...\n", e.capacity);
    e.field.reset(malloc(bound));
    if (!e.field.get()) {
        zs.end();
        error("Cannot allocate buffer for a compressed payload - out of memory\n");
        return false;
    }
    return true;
}

// Z_OK counts as a failure here: under Z_FINISH it means that deflate() filled the output before
// reaching the end of the stream.
void report_deflate_error(int rc, int capacity) {
    if (rc == Z_STREAM_ERROR)
        error("Cannot compress - incorrect initialization\n");
    else if (rc == Z_OK)
        error("Cannot compress - output buffer of %i bytes is small\n", capacity);
    else if (rc == Z_BUF_ERROR)
        error("Cannot compress - insufficient output buffer\n");
    else
        error("Cannot compress - unhandled error %i\n", rc);
}

// Gives back a spare tail of 16 bytes or more; a smaller one is kept, since
// padding would take most of it back.
bool shrink_field(Encoding &e) {
    // With capacity 100 and 80 bytes used, the spare 20 are given back; with 90 used, the spare 10
    // stay, and padding to 96 for a 16-byte block then needs no reallocation.
    int spare = e.capacity - e.field_length;
    if (spare > 15) {
        inform("Reallocating compressed buffer from %i to a smaller size %i...\n", e.capacity,
               e.field_length);
        void *smaller = realloc(e.field.get(), static_cast<size_t>(e.field_length));
        if (!smaller) {
            error("Cannot reallocate compressed buffer to a smaller size\n");
            return false;
        }
        e.field.reset(smaller);
        e.capacity = e.field_length;
    } else if (spare > 0) {
        inform(
            "Shall not reallocate compressed buffer to a smaller size due to small "
            "difference\n");
    }
    return true;
}

// Called only for a payload of at least one byte, which the percentage below needs as its divisor.
bool compress(Encoding &e) {
    const zephyl_tokendata *record = e.record;
    if (!open_deflate(kept_deflate, e.instance->compression_level)) return false;
    DeflateStream &zs = kept_deflate.zs;
    if (!allocate_field(zs, e, record->payload_length)) return false;
    inform_prio("Compressing payload...\n");
    zs.stream.next_in = reinterpret_cast<Bytef *>(record->payload);
    zs.stream.avail_in = static_cast<uInt>(record->payload_length);
    zs.stream.next_out = e.field.get();
    zs.stream.avail_out = static_cast<uInt>(e.capacity);
    // The whole input is given in one call with Z_FINISH, so there is no loop: only Z_STREAM_END
    // says that the complete stream lies in field.
    int rc = deflate(&zs.stream, Z_FINISH);
    if (rc != Z_STREAM_END) {
        report_deflate_error(rc, e.capacity);
        inform("Releasing dynamic structures of compression stream...\n");
        return false;
    }
    // avail_out is what deflate() left unused: a capacity of 100 with 30 left gives a field of 70
    // bytes.
    e.field_length = e.capacity - static_cast<int>(zs.stream.avail_out);
    inform("Succeeded to compress from %i to %i bytes (%i%%)\n", record->payload_length,
           e.field_length, e.field_length * 100 / record->payload_length);
    inform("Releasing dynamic structures of compression stream...\n");
    zs.drop_buffers();
    return shrink_field(e);
}

bool pad(Encoding &e) {
    int block = suite_block_size(e.suite);
    // Rounds up to the next whole block and adds a full block when the length is already a
    // multiple, so there is always at least one padding byte. With 16-byte blocks, 20 becomes 32
    // and 32 becomes 48.
    int padded = block * (e.field_length / block + 1);
    if (e.capacity < padded) {
        inform("Reallocating buffer from size %i to %i for padding...\n", e.field_length, padded);
        void *grown = realloc(e.field.get(), static_cast<size_t>(padded));
        if (!grown) {
            error("Cannot realocate buffer for padding - out of memory\n");
            return false;
        }
        e.field.reset(grown);
        e.capacity = padded;
    } else {
        inform("No need to reallocate buffer for padding - its capacity is sufficient\n");
    }
    int count = padded - e.field_length;
    inform("Padding buffer by %i bytes...\n", count);
    // Each padding byte holds the number of padding bytes, as in PKCS#7: 20 bytes padded to 32 end
    // in twelve bytes of value 12. The last byte thus tells a reader how many to remove.
    memset(e.field.get() + e.field_length, count, static_cast<size_t>(count));
    e.field_length = padded;
    return true;
}

bool query_key_manager(Encoding &e) {
    if (!e.instance->keymanager) {
        error("Cannot query encryption key by KeyInfo - key manager interface is not provided\n");
        return false;
    }
    if (e.key.query(e.instance, 0, e.suite, e.opaque,
                    "Querying an encryption key by the KeyInfo meta data from the Key "
                    "Manager...\n") != 0) {
        warning("Could not get encryption key from KeyManager by the null KeyInfo\n");
        return false;
    }
    inform("Succeeded to get encryption key by KeyInfo - key length is %i\n", e.key.length());
    return true;
}

bool obtain_key(Encoding &e) {
    if (e.use_password) {
        if (e.key.derive(e.instance, e.suite, "Shall generate a password based key...\n",
                         "Succeeded to generate a password based key of length %i\n") != 0)
            return false;
    } else if (!query_key_manager(e)) {
        return false;
    }
    return e.key.align(e.suite) == 0;
}

bool encrypt(Encoding &e) {
    int iv_length = suite_iv_length(e.suite);
    if (generate_random_ivec(e.iv.bytes, iv_length) != 0) return false;
    // Set only once the random bytes exist, so a failed generation leaves the token without an IV.
    // From here on the MAC and assemble() include it.
    e.iv.length = iv_length;
    if (crypt_payload(e.suite, e.key, e.iv.bytes, e.field.get(), e.field_length, true) != 0)
        return false;
    inform_data_size("Encrypted:", e.field_length);
    return true;
}

bool seal_payload(Encoding &e) {
    // Suite 0 leaves the field as plain compressed data, with no padding, key or IV.
    if (e.suite == 0) return true;
    if (!choose_key_source(
            e.instance,
            "Neither key manager interface is provided, nor password based generation is "
            "configured\n",
            &e.use_password))
        return false;
    // The order matters: CBC without cipher padding needs whole blocks, and encryption needs the
    // key. The first step that fails stops the rest.
    return pad(e) && obtain_key(e) && encrypt(e);
}

bool calculate_mac(Encoding &e) {
    // After compression, so that a text too long for the field is reported
    // as such; no decoder would open a longer text than this.
    if (e.record->payload_length > kMaxPayloadText) {
        error("Cannot encode the token - payload length %i exceeds the limit of %i\n",
              e.record->payload_length, kMaxPayloadText);
        return false;
    }
    if (e.field_length > kMaxPayloadField) {
        error("The compressed payload size %i exceeds limit of %i\n", e.field_length,
              kMaxPayloadField);
        return false;
    }
    const zephyl_tokendata *record = e.record;
    if (e.suite == 0)
        inform_prio("Calculating a standard SHA-1 hash of the uncompressed payload...\n");
    else
        inform_prio("Calculating an HMAC-SHA-1 MAC digest...\n");
    int rc =
        token_mac(e.suite, e.key.bytes(), e.key.length(), record->version, e.iv.bytes, e.iv.length,
                  nullptr, 0, record->payload, record->payload_length, e.mac, e.key.kept());
    e.key.release();
    if (rc != 0) {
        error("Cannot calculate the MAC digest of the token\n");
        return false;
    }
    inform_data_size("MAC digest:", kMacLength);
    return true;
}

bool assemble(Encoding &e, int *total) {
    *total = kFixedFieldBytes + e.iv.length + e.field_length;
    inform("Allocating buffer of %i bytes for the binary structure...\n", *total);
    e.structure.reset(malloc(static_cast<size_t>(*total)));
    unsigned char *out = e.structure.get();
    if (!out) {
        error("Cannot allocate buffer for the entire binary structure\n");
        return false;
    }
    inform_prio("Constructing binary structure...\n");
    memcpy(out, kTokenMagic, 3);  // NOLINT(bugprone-not-null-terminated-result): binary header
    out[3] = e.record->version;
    out[4] = static_cast<unsigned char>(e.suite);
    memcpy(out + 5, e.mac, kMacLength);
    out += 5 + kMacLength;
    *out++ = static_cast<unsigned char>(e.iv.length);
    if (e.iv.length > 0) {
        memcpy(out, e.iv.bytes, static_cast<size_t>(e.iv.length));
        out += e.iv.length;
        e.iv.release();
    }
    *out++ = e.record->keyinfo_length;
    *out++ = static_cast<unsigned char>(e.field_length >> 8);
    *out++ = static_cast<unsigned char>(e.field_length & 0xff);
    if (e.field_length > 0) memcpy(out, e.field.get(), static_cast<size_t>(e.field_length));
    e.field.release();
    return true;
}

char *to_text(Encoding &e, int total) {
    inform_prio("Encoding binary structure as a modified base64 url safe token...\n");
    char *text = nullptr;
    if (base64_url_safe_modified_encode(e.structure.get(), total, &text, nullptr) != 0) {
        error("Cannot encode binary structure as base64...\n");
        return nullptr;
    }
    inform("Succeeded to encode buffer into a modified base64 url safe format\n");
    inform_data_text("Base64 url safe encoded token:\n");
    inform_data_token("Token:", text, strlen(text));
    e.structure.release();
    return text;
}

char *encode(zephyl_instance *handle, const zephyl_tokendata *record, void *opaque1, void *opaque2,
             void *opaque3) {
    inform_prio("Encoding the token...\n");
    if (!check_token_handle(handle, "Cannot create token - ZPH instance") || !check_record(record))
        return nullptr;
    Encoding e;
    e.instance = handle;
    e.record = record;
    e.opaque[0] = opaque1;
    e.opaque[1] = opaque2;
    e.opaque[2] = opaque3;
    // The suite comes from the record, not from the instance's own cipher_suite setting.
    e.suite = record->cipher_suite;
    // An empty payload gets this far only with suite 0. Compression is then skipped, and the token
    // carries a zero field length and a digest without any text.
    bool has_payload = record->payload && record->payload_length > 0;
    if (has_payload && !(compress(e) && seal_payload(e))) return nullptr;
    int total = 0;
    if (!calculate_mac(e) || !assemble(e, &total)) return nullptr;
    return to_text(e, total);
}

}  // namespace

extern "C" ZEPHYL_EXPORT char *zephyl_encode(zephyl_instance *handle,
                                             const zephyl_tokendata *record, void *opaque1,
                                             void *opaque2, void *opaque3) noexcept {
    return encode(handle, record, opaque1, opaque2, opaque3);
}

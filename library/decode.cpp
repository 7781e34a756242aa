// SPDX-License-Identifier: Apache-2.0
// decode.cpp - zephyl_decode: token text to payload text, verified.
#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "token.h"

namespace {

// The steps return one of these three codes, and the next step runs only while the code is kGoOn.
// The codes also leave through the public functions, so kGoOn has to stay 0 for success.
constexpr int kGoOn = 0;
constexpr int kRefused = -1;  // unusable arguments, bad text, no key for the token
constexpr int kInvalid = -2;  // everything else

// Reads the binary structure front to back and never past its end.
class Cursor {
  public:
    // Borrows the bytes, which have to outlive both the cursor and the field pointers it hands
    // out.
    Cursor(const unsigned char *bytes, int length) : at_(bytes), left_(length) {}
    // Takes all of the field or nothing: when too few bytes are left, neither the position nor
    // *field changes. The field is a pointer into the buffer and not a copy.
    bool take(int count, const unsigned char **field) {
        // Compares counts and not pointers, so no address beyond the buffer is ever formed.
        if (count > left_) return false;
        *field = at_;
        at_ += count;
        left_ -= count;
        return true;
    }
    bool byte(int *value) {
        const unsigned char *field;
        if (!take(1, &field)) return false;
        *value = field[0];
        return true;
    }
    bool big_endian16(int *value) {
        const unsigned char *field;
        // The high byte comes first: 01 2C reads as 300. Two bytes limit the value to 65535.
        if (!take(2, &field)) return false;
        *value = field[0] << 8 | field[1];
        return true;
    }
    int left() const { return left_; }

  private:
    const unsigned char *at_;
    int left_;
};

// Carries one token through all the steps. mac, iv and payload point into structure, so that
// buffer has to stay until the MAC has been compared.
struct Decoding {
    zephyl_instance *instance;
    void *opaque[3];

    // Released in reverse order: structure, key, decompressed text.
    LoggedBuffer text{"Releasing the buffer allocated for decompressed payload...\n"};
    TokenKey key{"Cleaning up and releasing the decryption key...\n"};
    LoggedBuffer structure{"Releasing the base64-decoded token...\n"};
    int structure_length = 0;

    int version = 0;
    int suite = 0;
    const unsigned char *mac = nullptr;
    const unsigned char *iv = nullptr;
    int iv_length = 0;
    unsigned char *payload = nullptr;  // inside structure; decrypted in place
    // First the length field of the token, then, after decrypt(), the length without padding.
    int payload_length = 0;
    // Does not count the terminating null that decompress() adds.
    int text_length = 0;
    // The step under way, which names the failure (ZEPHYL_DECODE_*).
    int failure = ZEPHYL_DECODE_UNUSABLE;
    // Only the fixed fields were decoded; structure_length is the length of
    // the whole text's bytes.
    bool header_only = false;
};

// Shared by the parsing steps for a field that runs past the end.
int too_short(const Decoding &d) {
    token_fault(
        "Token is not valid - its decoded length of %i bytes is too short for the binary "
        "structure\n",
        d.structure_length);
    return kInvalid;
}

// Clears the pointers and lengths in the record without freeing what they held, so a record that
// is used again has to be released by its owner first.
int check_arguments(zephyl_instance *handle, const char *token_text, zephyl_tokendata *token) {
    if (!check_token_handle(handle, "Cannot decode the token - ZPH instance")) return kRefused;
    if (!token) {
        error("Cannot decode the token - output storage for binary structure is null\n");
        return kRefused;
    }
    // Done before the text is checked, so a failure from here on leaves the caller null pointers
    // and not stale ones.
    token->keyinfo = nullptr;
    token->keyinfo_length = 0;
    token->payload = nullptr;
    token->payload_length = 0;
    if (!token_text) {
        error("Cannot decode the token - token is null\n");
        return kRefused;
    }
    return kGoOn;
}

int decode_text(Decoding &d, const char *token_text) {
    size_t length = strlen(token_text);
    // The decoder takes an int, so a longer text has to stop here, before the cast would change
    // its length.
    if (length == 0 || length > INT_MAX) {
        error("Cannot decode the token - token length is not valid\n");
        return kRefused;
    }
    // The arguments are usable by now, so a failure from here on is put down to the text. It stays
    // so until open_payload() or the MAC check names another step.
    d.failure = ZEPHYL_DECODE_STRUCTURE;
    inform_data_token("Token:", token_text, length);
    unsigned char *bytes = nullptr;
    int decoded = 0;
    if (base64_url_safe_modified_decode(token_text, static_cast<int>(length), &bytes, &decoded) !=
        0)
        return kRefused;
    // From here the structure releases the bytes on every way out of the decoding.
    d.structure.reset(bytes);
    d.structure_length = decoded;
    return kGoOn;
}

int check_magic(Cursor &cursor, const Decoding &d) {
    const unsigned char *magic;
    if (!cursor.take(3, &magic)) return too_short(d);
    // The three bytes have no terminator in the token, which is why memcmp gets a count and the
    // message prints them with "%.3s".
    if (memcmp(magic, kTokenMagic, 3) != 0) {
        token_fault("Token is not valid - header \"%.3s\" does not match \"%s\"\n",
                    reinterpret_cast<const char *>(magic), kTokenMagic);
        return kInvalid;
    }
    inform_prio("The token's header is valid\n");
    return kGoOn;
}

int check_version_and_suite(Cursor &cursor, Decoding &d) {
    inform_prio("Verifying the token's version...\n");
    if (!cursor.byte(&d.version)) return too_short(d);
    if (!check_token_version(d.version, token_fault)) return kInvalid;
    inform("ZPH version: %i\n", d.version);
    if (!cursor.byte(&d.suite)) return too_short(d);
    // Has to pass before the suite is used to look up the IV length, the block size or the cipher.
    if (!is_valid_cipher_suite(d.suite)) {
        token_fault("Cipher suite %i is unhandled\n", d.suite);
        return kInvalid;
    }
    inform("Cipher suite: %s\n", zephyl_get_cipher_suite_name(d.suite));
    // Only located here. The digest covers the uncompressed text, so it can be compared only after
    // decryption and decompression.
    if (!cursor.take(kMacLength, &d.mac)) return too_short(d);
    inform_data_size("MAC digest:", kMacLength);
    return kGoOn;
}

int check_iv_and_keyinfo(Cursor &cursor, Decoding &d) {
    if (!cursor.byte(&d.iv_length)) return too_short(d);
    int required = suite_iv_length(d.suite);
    // The token states its IV length, but the suite decides it: 16 for the AES suites, 8 for
    // Triple DES and 0 for the null suite in the suite table. Requiring equality means the cipher
    // finds as many bytes as it reads.
    if (d.iv_length != required) {
        token_fault("IV length %i differs from %i, required for the cipher suite\n", d.iv_length,
                    required);
        return kInvalid;
    }
    if (!cursor.take(d.iv_length, &d.iv)) return too_short(d);
    inform_data_size("IV:", d.iv_length);
    int keyinfo_length = 0;
    if (!cursor.byte(&keyinfo_length)) return too_short(d);
    inform("KeyInfo length: %i\n", keyinfo_length);
    // With KeyInfo always empty past this point, the length field of the payload follows directly,
    // and verify_mac() can pass a null KeyInfo of length 0.
    if (keyinfo_length != 0) {
        token_fault(
            "Cannot decode the token - KeyInfo metadata is not supported in this version of "
            "the Zephyl library\n");
        return kInvalid;
    }
    return kGoOn;
}

int check_payload_length(Cursor &cursor, Decoding &d) {
    if (!cursor.big_endian16(&d.payload_length)) return too_short(d);
    inform("Length of compressed payload: %i\n", d.payload_length);
    // The length comes from the token and is compared with the bytes that are really left, before
    // a pointer to the payload is taken.
    if (d.payload_length > cursor.left()) {
        token_fault("Payload length %i exceeds the rest size of buffer %i\n", d.payload_length,
                    cursor.left());
        return kInvalid;
    }
    // With only the header decoded, the buffer ends before most payloads do, so payload stays null
    // and just its length is checked.
    if (!d.header_only) {
        const unsigned char *payload;
        // Cannot fail, as the length was compared with the rest of the buffer just above.
        cursor.take(d.payload_length, &payload);
        // The bytes belong to the structure's own allocated buffer, so writing to them is allowed,
        // and decrypt() does so in place.
        d.payload = const_cast<unsigned char *>(payload);
    }
    const CipherSuite *row = find_cipher_suite(d.suite);
    // CBC output is a whole number of blocks: a length of 40 passes for Triple DES with blocks of
    // 8 but leaves 8 over for AES with blocks of 16. The null suite has block size 0 and must skip
    // the division.
    if (row != nullptr && row->block_size > 0 && d.payload_length % row->block_size != 0) {
        token_fault("Payload length %i does not match rounding rules for %s CBC ciphering\n",
                    d.payload_length, family_text(row->family));
        return kInvalid;
    }
    // Without a payload there is no key, so an encrypted suite's MAC could
    // not be keyed: such a token is refused rather than checked with an
    // undefined key.
    if (d.payload_length == 0 && d.suite != 0) {
        token_fault("Token is not valid - an empty payload is not supported by cipher suite %i\n",
                    d.suite);
        return kInvalid;
    }
    return kGoOn;
}

// The checks follow the byte order of the structure, and each one continues where the cursor of
// the last one stopped, so they cannot be reordered.
int parse_structure(Decoding &d) {
    inform_prio("Parsing the binary structure...\n");
    inform_prio("Verifying the token's header...\n");
    // When only the header is decoded, this length is that of the whole token and larger than the
    // buffer. The fields read here end after 3 + 1 + 1 + 20 + 1 + 16 + 1 + 2 = 45 bytes at most,
    // which is what 60 characters decode to.
    Cursor cursor(d.structure.get(), d.structure_length);
    int rc = check_magic(cursor, d);
    if (rc == kGoOn) rc = check_version_and_suite(cursor, d);
    if (rc == kGoOn) rc = check_iv_and_keyinfo(cursor, d);
    if (rc == kGoOn) rc = check_payload_length(cursor, d);
    return rc;
}

int query_key_manager(Decoding &d) {
    int answer =
        d.key.query(d.instance, 1, d.suite, d.opaque,
                    "Querying a decryption key by the KeyInfo meta data from the Key Manager...\n");
    // An answer of -1 means that there is no key for this token, which is a refusal. Other nonzero
    // answers are failures of the key manager and count as invalid.
    if (answer == -1) {
        inform_prio(
            "Could not get decryption key from KeyManager by the null KeyInfo - KeyInfo "
            "has not been found or has expired\n");
        return kRefused;
    }
    if (answer != 0) {
        error("Could not get decryption key from KeyManager by the null KeyInfo\n");
        return kInvalid;
    }
    inform("Succeeded to get decryption key from KeyManager by KeyInfo - key length is %i\n",
           d.key.length());
    return kGoOn;
}

// Gets the key from one of two sources, the instance's password or its key manager, as
// choose_key_source() decides. Both ways end in align() for the suite, and the key is used only if
// that succeeds.
int obtain_key(Decoding &d) {
    inform_data_size("Encrypted:", d.payload_length);
    bool use_password = false;
    if (!choose_key_source(d.instance,
                           "Cannot decrypt - neither key manager interface is provided, nor "
                           "password based generation is configured\n",
                           &use_password))
        return kInvalid;
    if (use_password) {
        if (d.key.derive(d.instance, d.suite, "Shall generate a password based password...\n",
                         "Succeeded to generate a password based decryption key of length %i\n") !=
            0)
            return kInvalid;
    } else {
        int rc = query_key_manager(d);
        if (rc != kGoOn) return rc;
    }
    return d.key.align(d.suite) == 0 ? kGoOn : kInvalid;
}

// Decrypts inside the structure buffer and then takes off the padding, which shortens
// payload_length. The cipher runs without padding of its own, so the padding has to be checked
// here.
int decrypt(Decoding &d) {
    if (crypt_payload(d.suite, d.key, d.iv, d.payload, d.payload_length, false) != 0)
        return kInvalid;
    if (unpadd_after_cbc_decryption(d.payload, &d.payload_length, d.suite) != 0) return kInvalid;
    // A payload that was one block of nothing but padding ends up empty: 16 bytes of value 16
    // leave 0. There would be nothing to inflate, and the first output buffer would have a size of
    // 0.
    if (d.payload_length == 0) {
        token_fault("Cannot decompress - the payload is empty once its padding is removed\n");
        return kInvalid;
    }
    return kGoOn;
}

// This thread's inflate stream, reset between tokens.
thread_local InflateStream kept_inflate;

int open_inflate(InflateStream &zs, Decoding &d) {
    inform("Initializing stream for decompression of payload...\n");
    // A stream kept from an earlier token skips the initialisation. Otherwise inflateInit_
    // compares the version and structure size given here with those of the zlib library in use.
    int rc =
        zs.reuse() ? Z_OK : zs.opened(inflateInit_(&zs.stream, kZlibVersion, sizeof(z_stream)));
    // Set on both ways, since a reused stream must not go on with the input of the token before.
    zs.stream.next_in = d.payload;
    zs.stream.avail_in = static_cast<uInt>(d.payload_length);
    if (rc == Z_OK) return kGoOn;
    if (rc == Z_VERSION_ERROR)
        error("Cannot initialize stream for decompression - not an expected version of library\n");
    else if (rc == Z_MEM_ERROR)
        error("Cannot initialize stream for decompression - out of memory\n");
    else
        error("Cannot initialize stream for decompression - unhandled error %i\n", rc);
    return kInvalid;
}

// Faults of the data go to token_fault(), while a lack of memory or a bad stream state, which the
// token did not cause, goes to error().
void report_inflate_error(int rc) {
    switch (rc) {
        case Z_BUF_ERROR:
            // zlib returns this code when it can make no progress. Output room is left before each
            // call, so here it means that the input ended before the compressed stream did.
            token_fault("Cannot decompress - insufficient output buffer to finish\n");
            break;
        case Z_MEM_ERROR:
            error("Cannot decompress - out of memory\n");
            break;
        case Z_DATA_ERROR:
            token_fault(
                "Cannot decompress - input data is not in zlib format or the adler32 checksum "
                "is not valid\n");
            break;
        case Z_STREAM_ERROR:
            error("Cannot decompress - incorrectly initialized stream\n");
            break;
        default:  // a dictionary request among them: the token's data asks for it
            token_fault("Cannot decompress - unhandled error %i\n", rc);
            break;
    }
}

int refuse_long_text(Decoding &d) {
    // Replaces the decompression step as the reason, so a caller can tell a text that is too long
    // from damaged data.
    d.failure = ZEPHYL_DECODE_PAYLOAD_LIMIT;
    token_fault("Cannot decompress - the payload exceeds the limit of %i bytes\n", kMaxPayloadText);
    inform("Releasing dynamic structures of decompression stream...\n");
    return kInvalid;
}

// Doubles the output buffer, keeping what inflate produced so far, up to one
// byte past the limit: that byte tells a text of exactly the limit from a
// longer one, which is refused before more of it is inflated.
int grow_output(InflateStream &zs, Decoding &d, int *size) {
    // Computed before the size changes, because avail_out still refers to the old size.
    int produced = *size - static_cast<int>(zs.stream.avail_out);
    if (produced > kMaxPayloadText) return refuse_long_text(d);
    constexpr int kLargest = kMaxPayloadText + 1;
    if (*size >= kLargest) return kGoOn;  // inflate has room left: let it finish or fail
    // Comparing with half the maximum keeps the doubled size within it. Were the limit 100 bytes,
    // the largest size would be 101 and a buffer of 40 would grow to 80 and then to 101.
    if (*size <= kLargest / 2) {
        *size *= 2;
        inform("Output buffer is over - reallocating to a doubled size of %i bytes\n", *size);
    } else {
        *size = kLargest;
        inform("Output buffer is over - reallocating to the limit of %i bytes\n", *size);
    }
    void *grown = realloc(d.text.get(), static_cast<size_t>(*size));
    // A failed realloc leaves the old block allocated, and d.text still holds it, so it is
    // released together with the decoding.
    if (!grown) {
        zs.end();
        error("Cannot continue decompression - out of memory\n");
        return kInvalid;
    }
    d.text.reset(grown);
    // The block may have moved, so the output position is worked out again from the new start and
    // the count of bytes already written.
    zs.stream.next_out = d.text.get() + produced;
    zs.stream.avail_out = static_cast<uInt>(*size - produced);
    return kGoOn;
}

int decompress(Decoding &d) {
    // The compressed length is a first guess. It is above zero, because empty payloads were turned
    // away before this step.
    int size = d.payload_length;
    inform("Allocating initial buffer of %i bytes for the decompressed payload...\n", size);
    d.text.reset(malloc(static_cast<size_t>(size)));
    if (!d.text.get()) {
        error("Cannot allocate buffer for a decompressed payload - out of memory\n");
        return kInvalid;
    }
    InflateStream &zs = kept_inflate;
    if (open_inflate(zs, d) != kGoOn) return kInvalid;
    zs.stream.next_out = d.text.get();
    zs.stream.avail_out = static_cast<uInt>(size);
    inform_prio("Decompressing the payload...\n");
    for (;;) {
        // Z_OK means progress without reaching the end, so the buffer is grown and the call
        // repeated. Z_STREAM_END comes only after zlib has checked the checksum at the end of the
        // data.
        int rc = inflate(&zs.stream, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) {
            if (grow_output(zs, d, &size) != kGoOn) return kInvalid;
            continue;
        }
        report_inflate_error(rc);
        inform("Releasing dynamic structures of decompression stream...\n");
        return kInvalid;
    }
    d.text_length = size - static_cast<int>(zs.stream.avail_out);
    // Needed besides the check in grow_output(): a stream can end in the same call that fills the
    // one byte past the limit, and then grow_output() does not run.
    if (d.text_length > kMaxPayloadText) return refuse_long_text(d);
    inform("Succeeded to decompress from %i to %i bytes\n", d.payload_length, d.text_length);
    inform("Releasing dynamic structures of decompression stream...\n");
    zs.drop_buffers();

    inform("Reallocating decompressed buffer to fit a terminal null character...\n");
    // The text may fill its buffer exactly, so the terminator needs a byte of its own. The call
    // also gives back what doubling reserved too much, and for an empty text it still asks for one
    // byte.
    void *fitted = realloc(d.text.get(), static_cast<size_t>(d.text_length) + 1);
    if (!fitted) {
        error("Cannot reallocate decompressed buffer to fit a terminal null character\n");
        return kInvalid;
    }
    d.text.reset(fitted);
    d.text.get()[d.text_length] = '\0';
    return kGoOn;
}

// Runs last because the digest is made over the uncompressed text, together with the version, the
// suite and the IV, so a change to any of them shows here. Suite 0 has no key and uses a plain
// SHA-1. For an empty payload the text is null with length 0, and token_mac() then leaves it out.
int verify_mac(Decoding &d) {
    if (d.suite == 0)
        inform_prio("Calculating a standard SHA-1 hash of the uncompressed payload...\n");
    else
        inform_prio("Calculating an HMAC-SHA-1 MAC digest...\n");
    unsigned char calculated[kMacLength];
    if (token_mac(d.suite, d.key.bytes(), d.key.length(), static_cast<uint8_t>(d.version), d.iv,
                  d.iv_length, nullptr, 0, reinterpret_cast<const char *>(d.text.get()),
                  d.text_length, calculated, d.key.kept()) != 0) {
        error("Cannot calculate the MAC digest of the token\n");
        return kInvalid;
    }
    inform_data_size("The calculated MAC digest:", kMacLength);
    // Constant time, so a forger learns nothing from how long the check takes.
    if (CRYPTO_memcmp(calculated, d.mac, kMacLength) != 0) {
        token_fault("The calculated MAC digest does not match with a provided one\n");
        return kInvalid;
    }
    inform("The calculated MAC digest matches with a provided one\n");
    return kGoOn;
}

// Turns the payload into text: encrypting suites are decrypted first, while suite 0 goes straight
// to decompression. d.failure is set before the work so that it names the step if that work fails.
int open_payload(Decoding &d) {
    if (d.payload_length == 0) return kGoOn;  // suite 0 only: no text
    if (d.suite != 0) {
        d.failure = ZEPHYL_DECODE_KEY;
        int rc = obtain_key(d);
        d.failure = ZEPHYL_DECODE_CIPHER;
        if (rc == kGoOn) rc = decrypt(d);
        if (rc != kGoOn) return rc;
    }
    d.failure = ZEPHYL_DECODE_DECOMPRESSION;
    return decompress(d);
}

void fill_record(Decoding &d, zephyl_tokendata *token) {
    inform_prio("Filling in the binary structure...\n");
    token->version = static_cast<uint8_t>(d.version);
    token->cipher_suite = static_cast<uint8_t>(d.suite);
    // Hands the text over to the record, so the destructor of the decoding no longer frees it.
    // This comes after the MAC check, and a token that failed leaves the payload null as
    // check_arguments() set it.
    token->payload = reinterpret_cast<char *>(d.text.take());
    // Without a text, as for an empty payload of suite 0, the record keeps a null pointer and a
    // length of 0.
    token->payload_length = token->payload ? d.text_length : 0;
    inform_prio("Succeeded to decode the token\n");
}

int decode(zephyl_instance *handle, const char *token_text, zephyl_tokendata *token, void *opaque1,
           void *opaque2, void *opaque3, int *failure) {
    *failure = ZEPHYL_DECODE_UNUSABLE;
    inform_prio("Decoding the token...\n");
    // A failure here returns before the decoding state exists, so *failure keeps the value set at
    // the top.
    int rc = check_arguments(handle, token_text, token);
    if (rc != kGoOn) return rc;
    // Owns the structure, the key and the text, so every return below releases them without
    // further code.
    Decoding d;
    d.instance = handle;
    d.opaque[0] = opaque1;
    d.opaque[1] = opaque2;
    d.opaque[2] = opaque3;
    rc = decode_text(d, token_text);  // sets the step to ZEPHYL_DECODE_STRUCTURE
    if (rc == kGoOn) rc = parse_structure(d);
    if (rc == kGoOn) rc = open_payload(d);
    if (rc == kGoOn) {
        d.failure = ZEPHYL_DECODE_MAC;
        rc = verify_mac(d);
    }
    if (rc == kGoOn) {
        // Reached only with a matching MAC, so the caller does not see the payload of a token that
        // failed.
        fill_record(d, token);
        d.failure = ZEPHYL_DECODE_OPENED;
    }
    *failure = d.failure;
    return rc;
}

// The fixed fields take at most 45 bytes (an IV of 16), which the first 60
// characters of a text hold.
constexpr size_t kHeaderCharacters = 60;

// Bytes of the whole modified Base64 text: its padding ('*') shortens the
// last group.
int decoded_length(const char *token_text, size_t length) {
    // Eight characters that end in "**" give 8 / 4 * 3 - 2 = 4 bytes. At most two are counted, as
    // a group has no more padding than that.
    int padding = 0;
    while (padding < 2 && length > static_cast<size_t>(padding) &&
           token_text[length - 1 - padding] == '*')
        ++padding;
    return static_cast<int>(length / 4 * 3) - padding;
}

// Reads version and suite without a key. The MAC is not compared here, so the values are only what
// the text claims; zephyl_decode() is the call that verifies them. Fields of the record other than
// these two are left as they were.
int decode_header(const char *token_text, zephyl_tokendata *token) {
    inform_prio("Reading the token's header...\n");
    if (!token || !token_text) {
        error("Cannot read the token's header - no token or no output storage\n");
        return kRefused;
    }
    size_t length = strlen(token_text);
    if (length == 0 || length > INT_MAX) {
        error("Cannot read the token's header - token length is not valid\n");
        return kRefused;
    }
    // The decoder sees only the first 60 characters, so it could not notice a bad total: a text of
    // 61 would give a prefix of 60 and pass.
    if (length % 4 != 0) {
        token_fault("Cannot base64 url safe decode - source buffer is not multiple of 4\n");
        return kRefused;
    }
    // Either way a multiple of 4, as the decoder demands: the whole length was just checked, and
    // 60 is one.
    size_t prefix = length < kHeaderCharacters ? length : kHeaderCharacters;
    unsigned char *bytes = nullptr;
    int decoded = 0;
    if (base64_url_safe_modified_decode(token_text, static_cast<int>(prefix), &bytes, &decoded) !=
        0)
        return kRefused;
    Decoding d;
    d.structure.reset(bytes);
    // The length of the whole token and not of the decoded prefix, because the payload length is
    // compared with what is left of the entire structure.
    d.structure_length = decoded_length(token_text, length);
    // Has to be set before parsing, which would otherwise take a payload pointer that lies beyond
    // the decoded bytes.
    d.header_only = true;
    int rc = parse_structure(d);
    if (rc != kGoOn) return rc;
    // Written only after the full header passed, so the record is unchanged on failure.
    token->version = static_cast<uint8_t>(d.version);
    token->cipher_suite = static_cast<uint8_t>(d.suite);
    return kGoOn;
}

}  // namespace

extern "C" ZEPHYL_EXPORT int zephyl_decode_header(const char *token_text,
                                                  zephyl_tokendata *token) noexcept {
    return decode_header(token_text, token);
}

extern "C" ZEPHYL_EXPORT int zephyl_decode(zephyl_instance *handle, const char *token_text,
                                           zephyl_tokendata *token, void *opaque1, void *opaque2,
                                           void *opaque3) noexcept {
    // decode() writes to its failure argument without testing it, so a caller with no interest in
    // the reason still needs a variable there.
    int failure = ZEPHYL_DECODE_OPENED;
    return decode(handle, token_text, token, opaque1, opaque2, opaque3, &failure);
}

extern "C" ZEPHYL_EXPORT int zephyl_decode_with_failure(zephyl_instance *handle,
                                                        const char *token_text,
                                                        zephyl_tokendata *token, void *opaque1,
                                                        void *opaque2, void *opaque3,
                                                        int *failure) noexcept {
    // Stands in when the caller passes a null failure pointer, which is allowed here and changes
    // nothing else in the result.
    int ignored = ZEPHYL_DECODE_OPENED;
    return decode(handle, token_text, token, opaque1, opaque2, opaque3,
                  failure != nullptr ? failure : &ignored);
}

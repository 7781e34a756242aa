// SPDX-License-Identifier: Apache-2.0
// zephyl_decode: tokens from the reference codec, tampering, corrupt input,
// keys from the key manager.
#include <functional>

#include "token_fixture.h"

namespace {

using reftoken::Bytes;
using tokentest::key_for;
using tokentest::manager;
using tokentest::manager_callback;
using tokentest::session_payload;

// Builds tokens with the reftoken codec, some well formed and some altered or assembled with
// broken fields, and checks what the decoder returns, logs and leaves in the caller's record.
// fields() gives a token that the fixture's password opens, so a test changes just the part it is
// about. The decoder returns 0 for an opened token, -1 for unusable arguments, undecodable text or
// a key the manager doesn't have, and -2 for other refusals. The last group takes keys from a
// callback through the shared manager record, set before a call and read after it.
class Decode : public tokentest::TokenTest {
  protected:
    reftoken::Fields fields(int suite, const std::string &text = session_payload()) {
        reftoken::Fields f;
        f.suite = static_cast<uint8_t>(suite);
        f.text = text;
        f.key = key_for(suite);
        return f;
    }
};

TEST_F(Decode, OpensReferenceTokensOfEverySuiteVersionAndWindow) {
    // All 16 combinations of suite, version and window are opened. 9 and 15 are the smallest and
    // largest window sizes of the zlib format, so the decoder can't assume the one its own encoder
    // uses.
    for (int suite = 0; suite <= 3; ++suite) {
        for (uint8_t version : {0, 1}) {
            for (int window : {9, 15}) {
                SCOPED_TRACE("suite " + std::to_string(suite) + " version " +
                             std::to_string(version) + " window " + std::to_string(window));
                reftoken::Fields f = fields(suite);
                f.version = version;
                f.window_bits = window;
                zephyl_tokendata record{};
                zephyl_tokendata header{};
                // Reading the header needs neither an instance nor a key, so its fields are known
                // before anything has been verified; the payload pointer stays null.
                ASSERT_EQ(zephyl_decode_header(reftoken::build_text(f).c_str(), &header), 0);
                EXPECT_EQ(header.version, version);
                EXPECT_EQ(header.cipher_suite, suite);
                EXPECT_EQ(header.payload, nullptr);
                ASSERT_EQ(decode(reftoken::build_text(f), nullptr, &record), 0);
                EXPECT_EQ(record.version, version);
                EXPECT_EQ(record.cipher_suite, suite);
                EXPECT_EQ(record.keyinfo, nullptr);
                EXPECT_EQ(record.keyinfo_length, 0);
                // A null payload has to stop the test here, since building a std::string from it
                // is undefined.
                ASSERT_NE(record.payload, nullptr);
                EXPECT_EQ(std::string(record.payload), session_payload());
                EXPECT_EQ(record.payload_length, static_cast<int>(session_payload().size()));
                // After a successful decode the text belongs to the record, so it has to be
                // released in each round.
                zephyl_free_tokendata(&record);
            }
        }
    }
}

TEST_F(Decode, LogsTheStepsInOrderAndReleasesWhatItHeld) {
    ASSERT_EQ(decode(reftoken::build_text(fields(2))), 0);
    // The order follows from the format: the MAC covers the text itself, so it can be compared
    // only once the payload is decrypted and inflated. The key and the decoded token are released
    // last.
    EXPECT_TRUE(tokentest::logged_in_order(
        {"Decoding the token...", "The token's header is valid", "ZPH version: 1",
         "Cipher suite: AES, key size 128 bits, CBC mode, PKCS5 padding",
         "Shall generate a password based password...",
         "Succeeded to generate a password based decryption key of length 16",
         "Source key length 16 matches the cipher block size",
         "Converting AES-128 key into the architecture dependent format...",
         "Decrypting the payload via AES-128...", "Succeeded to decrypt the payload",
         "The calculated MAC digest matches with a provided one", "Succeeded to decode the token",
         "Releasing the base64-decoded token...",
         "Cleaning up and releasing the decryption key..."}));
    // The text now belongs to the caller.
    EXPECT_FALSE(logsink::has("Releasing the buffer allocated for decompressed payload..."));
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
}

// An empty text in suite 0 opens with a null payload and length 0, not with an empty string, so
// callers must test the pointer even after success. For an encrypting suite an empty payload is
// refused, as the table of corrupt input shows.
TEST_F(Decode, EmptySuiteZeroTokenGivesNoPayload) {
    reftoken::Fields f = fields(0, "");
    zephyl_tokendata record{};
    ASSERT_EQ(decode(reftoken::build_text(f), nullptr, &record), 0);
    EXPECT_EQ(record.payload, nullptr);
    EXPECT_EQ(record.payload_length, 0);
    EXPECT_EQ(record.cipher_suite, 0);
}

TEST_F(Decode, HighlyCompressedPayloadGrowsTheBufferUntilComplete) {
    // A run of one letter deflates to a tiny fraction of its size, so the text is far longer than
    // the token suggests and the output buffer has to grow on the way.
    std::string text(50000, 'a');
    // A different ending shows that the data stays complete and in order when the buffer is
    // reallocated.
    text += "\nsubject=jdoe\n";
    std::string out;
    ASSERT_EQ(decode(reftoken::build_text(fields(1, text)), &out), 0);
    EXPECT_EQ(out, text);
    EXPECT_TRUE(logsink::contains("Output buffer is over - reallocating to a doubled size of"));
}

// The limit is the longest text the encoder accepts, so every token it makes
// opens; a longer text is refused before more of it is inflated.
TEST_F(Decode, PayloadOfExactlyTheLimitOpensLongerIsCutShort) {
    // The ending has 14 characters, two line breaks and the 12 of "subject=jdoe", so the text is
    // exactly 65536 bytes long.
    std::string text(65536 - 14, 'a');
    text += "\nsubject=jdoe\n";
    std::string out;
    // This token comes from the library's own encoder, unlike most others here, so the test ties
    // the limits of both directions together.
    ASSERT_EQ(decode(encode(1, text), &out), 0);
    EXPECT_EQ(out, text);

    logsink::clear();
    // 6 << 20 is 6291456 bytes, 96 times the limit.
    EXPECT_EQ(decode(reftoken::build_text(fields(1, std::string(6 << 20, 'a')))), -2);
    EXPECT_TRUE(logsink::has("Cannot decompress - the payload exceeds the limit of 65536 bytes",
                             logsink::kNotice));
    // The buffer is capped one byte above the limit instead of doubling to 131072, so the memory
    // used doesn't follow the size that the sender chose.
    EXPECT_TRUE(logsink::contains("Output buffer is over - reallocating to the limit of 65537"));
    EXPECT_FALSE(logsink::contains("a doubled size of 131072"));
}

TEST_F(Decode, CallerRecordIsEmptiedEvenOnFailure) {
    // An array on the stack: the decoder must drop the old pointer without freeing it. A caller
    // whose record still owns a text therefore has to free it before decoding into the same
    // record.
    char stale[] = "stale";
    zephyl_tokendata record{};
    record.payload = stale;
    record.payload_length = 5;
    record.version = 7;
    // "WlBI" holds just the three bytes of the magic, so decoding fails early, and the payload
    // fields must be cleared even then.
    EXPECT_EQ(zephyl_decode(instance, "WlBI", &record, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(record.payload, nullptr);
    EXPECT_EQ(record.payload_length, 0);
    // The version is not reset by such an early failure, so callers can't read anything from it
    // after an error.
    EXPECT_EQ(record.version, 7);  // left as it was
}

TEST_F(Decode, RefusesUnusableArguments) {
    zephyl_tokendata record{};
    std::string token = reftoken::build_text(fields(1));
    EXPECT_EQ(zephyl_decode(nullptr, token.c_str(), &record, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(logsink::has("Cannot decode the token - ZPH instance handle is null"));

    // A zeroed instance is not null but isn't a valid handle either. Two lines are logged, one by
    // the handle check and one by the decoder.
    zephyl_instance fake{};
    EXPECT_EQ(zephyl_decode(&fake, token.c_str(), &record, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(logsink::has("The handle of ZPH API instance is not valid"));
    EXPECT_TRUE(logsink::has("Cannot decode the token - ZPH instance handle is not valid"));

    EXPECT_EQ(zephyl_decode(instance, token.c_str(), nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(
        logsink::has("Cannot decode the token - output storage for binary structure is null"));
    EXPECT_EQ(zephyl_decode(instance, nullptr, &record, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(logsink::has("Cannot decode the token - token is null"));
    // An empty string counts as an unusable argument and gives -1, while a short but decodable
    // text such as "WlBI" gives -2.
    EXPECT_EQ(zephyl_decode(instance, "", &record, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(logsink::has("Cannot decode the token - token length is not valid"));
}

// Every header field, the IV, the MAC and the payload are covered: changing
// one byte of any of them makes the token fail.
TEST_F(Decode, AnyTamperedByteIsRefused) {
    Bytes good = reftoken::build_structure(fields(1));
    // The untouched token must open first; otherwise the refusals below could have a cause that
    // has nothing to do with the changed byte.
    ASSERT_EQ(decode(reftoken::to_text(good)), 0);
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;  // xor mask, or the new value when replace is set
        bool replace;
    };
    // Behind the 16-byte IV come one byte of key-info length and two bytes of payload length, so
    // the payload starts 19 bytes after the IV offset.
    const size_t payload = reftoken::kIvOffset + 16 + 3;
    // Several rows keep the structure plausible. Version 0 is a readable format, suite 2 has the
    // same IV length as suite 1, and changing the payload length by 256 or 16 still leaves whole
    // AES blocks. The rounding and range checks on single fields are therefore not enough to
    // refuse them all.
    const Case cases[] = {
        {"magic", 0, 0x01, false},
        {"version 1 to 0", reftoken::kVersionOffset, 0, true},
        {"version 1 to 2", reftoken::kVersionOffset, 2, true},
        {"suite 1 to 2 (same IV length)", reftoken::kSuiteOffset, 2, true},
        {"first MAC byte", reftoken::kMacOffset, 0x80, false},
        {"last MAC byte", reftoken::kMacOffset + 19, 0x01, false},
        {"IV length", reftoken::kIvLengthOffset, 0x01, false},
        {"first IV byte", reftoken::kIvOffset, 0x01, false},
        {"last IV byte", reftoken::kIvOffset + 15, 0x40, false},
        {"key-info length", reftoken::kIvOffset + 16, 1, true},
        {"payload length high byte", reftoken::kIvOffset + 17, 0x01, false},
        {"payload length low byte", reftoken::kIvOffset + 18, 0x10, false},
        {"first payload byte", payload, 0x01, false},
        {"middle payload byte", payload + 40, 0x20, false},
        {"last payload byte", good.size() - 1, 0x01, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        bad[c.offset] = c.replace ? c.value : static_cast<uint8_t>(bad[c.offset] ^ c.value);
        // Only the result is checked, because the step that notices the change differs from row to
        // row.
        EXPECT_EQ(decode(reftoken::to_text(bad)), -2);
    }
}

TEST_F(Decode, MacOverAnotherTextIsReported) {
    reftoken::Fields f = fields(3);
    // The IV is fixed because the foreign digest below has to be computed over the same IV as the
    // token; 8 bytes is the length suite 3 requires.
    f.iv = Bytes(8, 0x42);
    Bytes structure = reftoken::build_structure(f);
    reftoken::Fields other = f;
    other.text = "subject=mallory\n";
    // Key, suite, version and IV are the same and only the text differs, so the token decrypts and
    // inflates correctly and the digest comparison alone refuses it.
    Bytes forged = reftoken::mac(other, f.iv);
    std::copy(forged.begin(), forged.end(), structure.begin() + reftoken::kMacOffset);
    EXPECT_EQ(decode(reftoken::to_text(structure)), -2);
    EXPECT_TRUE(logsink::has("The calculated MAC digest does not match with a provided one",
                             logsink::kNotice));
    // Everything the failed decode held is released.
    EXPECT_TRUE(logsink::has("Releasing the base64-decoded token..."));
    EXPECT_TRUE(logsink::has("Cleaning up and releasing the decryption key..."));
    // On success this line is missing because the caller receives the buffer; after a failure the
    // decoder has to release it itself.
    EXPECT_TRUE(logsink::has("Releasing the buffer allocated for decompressed payload..."));
}

TEST_F(Decode, WrongPasswordIsRefused) {
    // Starts at 1 because suite 0 uses no key, so a wrong password makes no difference to it.
    for (int suite = 1; suite <= 3; ++suite) {
        SCOPED_TRACE(suite);
        reftoken::Fields f = fields(suite);
        f.key = reftoken::derive_key({'o', 't', 'h', 'e', 'r'}, tokentest::salt_bytes(),
                                     tokentest::kIterations, suite);
        // A wrong key turns the payload into arbitrary bytes, so the padding, the inflation or the
        // MAC may be what fails; the test relies only on the result.
        EXPECT_EQ(decode(reftoken::build_text(f)), -2);
    }
}

TEST_F(Decode, DerivationFailureFailsEveryToken) {
    // A password whose first byte is zero is stored but yields no key.
    ASSERT_EQ(set_zephyl_password(instance, "AGFiYw=="), 0);
    logsink::clear();
    EXPECT_EQ(decode(reftoken::build_text(fields(2))), -2);
    EXPECT_TRUE(logsink::has("Cannot generate a password based key - password is empty"));
}

// Structures that break the format, one line each.
struct Corrupt {
    const char *what;
    // Builds the token on demand; the loop calls it twice per row, so it must give an equivalent
    // token each time. Some of the lambdas refer to the IVs in the test by reference and can't be
    // used after it ends.
    std::function<std::string()> text;
    // -1 stands for text that can't be decoded as Base64, -2 for bytes that were decoded but don't
    // form an acceptable token.
    int result;
    std::string message;  // the exact error line
    int failure;          // the step zephyl_decode_with_failure names
};

Bytes zlib_of(const std::string &text) { return reftoken::compress(text, 9); }
// A digest that matches none of the table's tokens, so each row using it has to fail at the MAC
// comparison at the latest.
Bytes mac0() { return Bytes(reftoken::kMacLength, 0); }

std::string t(const Bytes &structure) { return reftoken::to_text(structure); }

TEST_F(Decode, CorruptInputTable) {
    // 16 and 8 bytes are the IV lengths of the AES suites and of suite 3; swapping them gives the
    // rows about a wrong IV length.
    const Bytes iv16(16, 0x11), iv8(8, 0x22), none;
    const Corrupt cases[] = {
        {"not modified Base64", [] { return std::string("WlBI+AAA"); }, -1,
         "Cannot base64 url safe decode - source buffer has illegal characters",
         ZEPHYL_DECODE_STRUCTURE},
        {"padding inside the text", [] { return std::string("WlBI*AAAAAAA"); }, -1,
         "Cannot base64 url safe decode - source buffer has illegal characters",
         ZEPHYL_DECODE_STRUCTURE},
        {"length not a multiple of 4", [] { return std::string("WlBIAAA"); }, -1,
         "Cannot base64 url safe decode - source buffer is not multiple of 4",
         ZEPHYL_DECODE_STRUCTURE},
        {"only the magic",
         [] {
             return t({'Z', 'P', 'H'});
         },
         -2,
         "Token is not valid - its decoded length of 3 bytes is too short for the binary "
         "structure",
         ZEPHYL_DECODE_STRUCTURE},
        {"40 characters ending inside the IV",
         [] {
             Bytes s = reftoken::assemble(1, 1, mac0(), Bytes(16, 1), {}, {});
             // Magic, version, suite, 20 MAC bytes and the IV length take 26 bytes, so 30 bytes
             // end after four bytes of the IV. They encode to 40 characters, the shortest text
             // that is_zephyl accepts.
             s.resize(30);
             return t(s);
         },
         -2,
         "Token is not valid - its decoded length of 30 bytes is too short for the binary "
         "structure",
         ZEPHYL_DECODE_STRUCTURE},
        {"ends inside the payload length",
         [] {
             Bytes s = reftoken::assemble(1, 0, mac0(), {}, {}, {});
             // The smallest whole structure has 29 bytes, and its last two are the payload length;
             // without the final byte that field is cut in half.
             s.pop_back();
             return t(s);
         },
         -2,
         "Token is not valid - its decoded length of 28 bytes is too short for the binary "
         "structure",
         ZEPHYL_DECODE_STRUCTURE},
        {"wrong magic",
         [] {
             // Five bytes are too few for a token as well, yet the message names the magic, so the
             // magic is compared before the remaining length is judged.
             return t({'Z', 'P', 'X', 1, 0});
         },
         -2, "Token is not valid - header \"ZPX\" does not match \"ZPH\"", ZEPHYL_DECODE_STRUCTURE},
        {"version 2", [] { return t(reftoken::assemble(2, 0, mac0(), {}, {}, {})); }, -2,
         "Token's version 2 exceeds version 1, the newest format this library reads and "
         "writes",
         ZEPHYL_DECODE_STRUCTURE},
        {"suite 4", [] { return t(reftoken::assemble(1, 4, mac0(), {}, {}, {})); }, -2,
         "Cipher suite 4 is unhandled", ZEPHYL_DECODE_STRUCTURE},
        {"suite 3 with a 16-byte IV",
         [&] { return t(reftoken::assemble(1, 3, mac0(), iv16, {}, Bytes(16, 0))); }, -2,
         "IV length 16 differs from 8, required for the cipher suite", ZEPHYL_DECODE_STRUCTURE},
        {"suite 0 with an IV", [&] { return t(reftoken::assemble(1, 0, mac0(), iv8, {}, {})); }, -2,
         "IV length 8 differs from 0, required for the cipher suite", ZEPHYL_DECODE_STRUCTURE},
        {"key info present",
         [] { return t(reftoken::assemble(1, 0, mac0(), {}, {0xAB}, zlib_of("a=b"))); }, -2,
         "Cannot decode the token - KeyInfo metadata is not supported in this version of the "
         "Zephyl library",
         ZEPHYL_DECODE_STRUCTURE},
        {"payload length beyond the data",
         [] { return t(reftoken::assemble(1, 0, mac0(), {}, {}, Bytes(10, 0), 11)); }, -2,
         "Payload length 11 exceeds the rest size of buffer 10", ZEPHYL_DECODE_STRUCTURE},
        {"payload length far beyond the data",
         [] { return t(reftoken::assemble(1, 0, mac0(), {}, {}, {}, 65535)); }, -2,
         "Payload length 65535 exceeds the rest size of buffer 0", ZEPHYL_DECODE_STRUCTURE},
        {"suite 2 payload of 24 bytes",
         [&] { return t(reftoken::assemble(1, 2, mac0(), iv16, {}, Bytes(24, 0))); }, -2,
         "Payload length 24 does not match rounding rules for AES CBC ciphering",
         ZEPHYL_DECODE_STRUCTURE},
        {"suite 3 payload of 12 bytes",
         [&] { return t(reftoken::assemble(1, 3, mac0(), iv8, {}, Bytes(12, 0))); }, -2,
         "Payload length 12 does not match rounding rules for DES CBC ciphering",
         ZEPHYL_DECODE_STRUCTURE},
        {"suite 1 with an empty payload",
         [&] { return t(reftoken::assemble(1, 1, mac0(), iv16, {}, {})); }, -2,
         "Token is not valid - an empty payload is not supported by cipher suite 1",
         ZEPHYL_DECODE_STRUCTURE},
        {"suite 0 payload that is not zlib",
         [] { return t(reftoken::assemble(1, 0, mac0(), {}, {}, Bytes(12, 0x55))); }, -2,
         "Cannot decompress - input data is not in zlib format or the adler32 checksum is not "
         "valid",
         ZEPHYL_DECODE_DECOMPRESSION},
        {"suite 0 truncated zlib stream",
         [] {
             Bytes z = zlib_of(session_payload());
             // Takes away the four checksum bytes and the last two bytes of compressed data, so
             // the inflation never reaches the end of the stream.
             z.resize(z.size() - 6);
             return t(reftoken::assemble(1, 0, mac0(), {}, {}, z));
         },
         -2, "Cannot decompress - insufficient output buffer to finish",
         ZEPHYL_DECODE_DECOMPRESSION},
        {"suite 0 bad adler32",
         [] {
             Bytes z = zlib_of(session_payload());
             // A zlib stream ends with its adler32 checksum, so the compressed data stays intact
             // and only the final comparison fails.
             z.back() ^= 1;
             return t(reftoken::assemble(1, 0, mac0(), {}, {}, z));
         },
         -2,
         "Cannot decompress - input data is not in zlib format or the adler32 checksum is not "
         "valid",
         ZEPHYL_DECODE_DECOMPRESSION},
        {"suite 0 payload one byte past the limit",
         [] {
             // 65537 is the smallest refused size; a text of 65536 bytes opens.
             return t(reftoken::assemble(1, 0, mac0(), {}, {}, zlib_of(std::string(65537, 'a'))));
         },
         -2, "Cannot decompress - the payload exceeds the limit of 65536 bytes",
         ZEPHYL_DECODE_PAYLOAD_LIMIT},
        {"suite 0 bomb: 6 MiB of payload in a cookie-sized token",
         [] {
             // The compressed run takes only a few kilobytes and fits easily into the two-byte
             // payload length, so the refusal has to come from the inflation.
             return t(reftoken::assemble(1, 0, mac0(), {}, {}, zlib_of(std::string(6 << 20, 'a'))));
         },
         -2, "Cannot decompress - the payload exceeds the limit of 65536 bytes",
         ZEPHYL_DECODE_PAYLOAD_LIMIT},
        {"suite 0 wrong digest",
         [] { return t(reftoken::assemble(1, 0, mac0(), {}, {}, zlib_of("subject=x\n"))); }, -2,
         "The calculated MAC digest does not match with a provided one", ZEPHYL_DECODE_MAC},
        {"suite 1 payload that is all padding",
         [&] {
             // Encrypting nothing yields one block of 16 padding bytes. The header check sees a
             // payload of valid length, and only after unpadding is it found to be empty, so the
             // failure is counted to the cipher step.
             Bytes padding_only = reftoken::encrypt(1, key_for(1), iv16, {});
             return t(reftoken::assemble(1, 1, mac0(), iv16, {}, padding_only));
         },
         -2, "Cannot decompress - the payload is empty once its padding is removed",
         ZEPHYL_DECODE_CIPHER},
        {"suite 2 payload that is not zlib",
         [&] {
             // The key is right and the 40 bytes are padded to 48, so decryption and unpadding
             // succeed and the inflation is the first step to object.
             Bytes junk = reftoken::encrypt(2, key_for(2), iv16, Bytes(40, 0x55));
             return t(reftoken::assemble(1, 2, mac0(), iv16, {}, junk));
         },
         -2,
         "Cannot decompress - input data is not in zlib format or the adler32 checksum is not "
         "valid",
         ZEPHYL_DECODE_DECOMPRESSION},
        {"suite 3 bad padding byte",
         [&] {
             // Last block ends in 03 02 03: decrypts, then fails the padding check.
             Bytes data = zlib_of("a=b");
             while (data.size() % 8 != 5) data.push_back(0);
             // The loop above stops at a size of 5 modulo 8, so these three bytes complete a block
             // and encrypt() has to append a whole block of padding.
             for (uint8_t b : {3, 2, 3}) data.push_back(b);
             Bytes sealed = reftoken::encrypt(3, key_for(3), iv8, data);
             // In CBC a block is decrypted from itself and the block before it, so cutting off the
             // last one leaves the others readable.
             sealed.resize(sealed.size() - 8);  // drop the cipher's own padding block
             return t(reftoken::assemble(1, 3, mac0(), iv8, {}, sealed));
         },
         -2, "Cannot unpadd - incorrect padding character 02", ZEPHYL_DECODE_CIPHER},
    };
    for (const Corrupt &c : cases) {
        SCOPED_TRACE(c.what);
        logsink::clear();
        zephyl_tokendata record{};
        // Starts at -1 so that a decoder which doesn't fill in the failing step is noticed.
        int failure = -1;
        EXPECT_EQ(zephyl_decode_with_failure(instance, c.text().c_str(), &record, nullptr, nullptr,
                                             nullptr, &failure),
                  c.result);
        EXPECT_EQ(failure, c.failure);
        zephyl_free_tokendata(&record);
        // What is wrong with a token is the sender's fault: a notice, never an error.
        EXPECT_TRUE(logsink::has(c.message, logsink::kNotice)) << c.message;
        EXPECT_EQ(logsink::count(logsink::kErr), 0) << c.message;
        EXPECT_FALSE(logsink::has("Succeeded to decode the token"));
        // The header alone refuses what the fixed fields refuse, with the
        // same line, and passes what only the key can tell.
        logsink::clear();
        zephyl_tokendata header{};
        const std::string text = c.text();
        const int header_rc = zephyl_decode_header(text.c_str(), &header);
        // Sorts the rows by their message: inflation, unpadding and the MAC comparison come after
        // the header, and everything else must be refused by the header alone. A new row whose
        // fault lies behind the header needs one of these wordings or has to be added here.
        const bool after_the_header = c.message.rfind("Cannot decompress", 0) == 0 ||
                                      c.message.rfind("Cannot unpadd", 0) == 0 ||
                                      c.message.find("MAC digest") != std::string::npos;
        // A result of 0 from the header means that the fixed fields are consistent, not that the
        // token is genuine; a wrong digest passes here.
        EXPECT_EQ(header_rc, after_the_header ? 0 : c.result) << c.message;
        if (!after_the_header) {
            EXPECT_TRUE(logsink::has(c.message, logsink::kNotice)) << c.message;
        }
    }
}

TEST_F(Decode, TokenFaultsAreNotWrittenAtVerbosityZero) {
    set_zephyl_verbose_level(0);
    // Lines logged before this point are dropped, so the final check concerns the three calls
    // below only: full decoding, reading the header and recognising the text.
    logsink::clear();
    EXPECT_EQ(decode(t({'Z', 'P', 'X', 1, 0})), -2);
    zephyl_tokendata header{};
    EXPECT_EQ(zephyl_decode_header("WlBI+AAA", &header), -1);
    EXPECT_EQ(is_zephyl("WlBI", 4), 0);
    EXPECT_TRUE(logsink::lines().empty());
}

// ---- Key manager ---------------------------------------------------------------

class DecodeWithManager : public Decode {
  protected:
    void SetUp() override {
        Decode::SetUp();
        use_manager();
    }
    // Opens a reference token of the given suite through the instance that asks the key manager,
    // compares the text when that succeeds, and returns the decoder's result so that tests can
    // check refusals too.
    int decode_keyed(int suite) {
        zephyl_tokendata record{};
        std::string token = reftoken::build_text(fields(suite));
        // The last three arguments are not interpreted here; they are passed through for the
        // callback, and a test below checks that they arrive in this order.
        int rc = zephyl_decode(keyed, token.c_str(), &record, &manager, this, nullptr);
        if (rc == 0) {
            EXPECT_EQ(std::string(record.payload), session_payload());
        }
        zephyl_free_tokendata(&record);
        return rc;
    }
};

TEST_F(DecodeWithManager, KeyFromTheCallbackOpensTheToken) {
    for (int suite = 1; suite <= 3; ++suite) {
        SCOPED_TRACE(suite);
        // The key has to change with the suite, since the three suites need 32, 16 and 24 bytes.
        manager.key = key_for(suite);
        EXPECT_EQ(decode_keyed(suite), 0);
        EXPECT_EQ(manager.decoding, 1);
        // These tokens carry no key info, so the callback gets null and length 0 and has to find
        // the key without it.
        EXPECT_EQ(manager.keyinfo, nullptr);
        EXPECT_EQ(manager.keyinfo_length, 0);
        EXPECT_EQ(manager.suite, suite);
        EXPECT_EQ(manager.opaque[0], &manager);
        EXPECT_EQ(manager.opaque[1], this);
        EXPECT_EQ(manager.opaque[2], nullptr);
    }
    // The log isn't cleared in the loop; the length 24 belongs to the last round, suite 3.
    EXPECT_TRUE(logsink::has(
        "Succeeded to get decryption key from KeyManager by KeyInfo - key length is 24"));
}

TEST_F(DecodeWithManager, NoKeyForTheTokenIsNotAnError) {
    // -1 is the callback's answer for a key that is unknown or has expired. The decoder passes it
    // on as -1 with an info line, so callers can tell a missing key from a refused token.
    manager.answer = -1;
    EXPECT_EQ(decode_keyed(1), -1);
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
    EXPECT_TRUE(
        logsink::has("Could not get decryption key from KeyManager by the null KeyInfo - "
                     "KeyInfo has not been found or has expired",
                     logsink::kInfo));
}

TEST_F(DecodeWithManager, OtherRefusalFails) {
    // An answer other than 0 and -1 counts as a failure of the manager: the result is -2 and the
    // line is an error.
    manager.answer = 5;
    EXPECT_EQ(decode_keyed(1), -2);
    EXPECT_TRUE(logsink::has("Could not get decryption key from KeyManager by the null KeyInfo",
                             logsink::kErr));
}

TEST_F(DecodeWithManager, ShortKeyIsWeakLongKeyIsCut) {
    Bytes key = key_for(1);
    // 24 of the 32 bytes that suite 1 needs. A short key is refused and not filled up.
    manager.key.assign(key.begin(), key.begin() + 24);
    EXPECT_EQ(decode_keyed(1), -2);
    EXPECT_TRUE(
        logsink::has("Source key length 24 is shorter than cipher block size 32 - "
                     "invalidating key as being weak",
                     logsink::kErr));

    // The first 32 of 40 bytes serve the cipher and the MAC alike.
    manager.key = key;
    manager.key.insert(manager.key.end(), 8, 0xEE);
    // The reference token was sealed with the 32-byte key, so it opens only if the 8 extra bytes
    // are left out of both the decryption and the MAC.
    EXPECT_EQ(decode_keyed(1), 0);
    EXPECT_TRUE(logsink::has("Source key length 40 exceeds cipher block size 32 - truncating...",
                             logsink::kWarning));
}

TEST_F(DecodeWithManager, PasswordIsPreferredOverTheCallback) {
    // Adds the callback to the instance that already has a password; the call count below shows
    // that it isn't even asked.
    ASSERT_EQ(set_keymanager(instance, manager_callback), 0);
    EXPECT_EQ(decode(reftoken::build_text(fields(2))), 0);
    EXPECT_EQ(manager.calls, 0);
}

TEST_F(DecodeWithManager, NeitherKeySourceFailsEncryptedSuitesOnly) {
    // Setting a null callback removes the manager, and this instance has no password either, so no
    // key source is left.
    ASSERT_EQ(set_keymanager(keyed, nullptr), 0);
    logsink::clear();
    EXPECT_EQ(decode_keyed(1), -2);
    EXPECT_TRUE(
        logsink::has("Cannot decrypt - neither key manager interface is provided, nor "
                     "password based generation is configured",
                     logsink::kErr));
    // Suite 0 needs no key, so its tokens still open without a key source.
    EXPECT_EQ(decode_keyed(0), 0);
}

}  // namespace

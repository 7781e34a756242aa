// SPDX-License-Identifier: Apache-2.0
// zephyl_encode: round trips, the reference decoder's view of the tokens,
// record checks, the payload size limit and the key manager.
#include <atomic>
#include <thread>
#include <vector>

#include "token_fixture.h"

namespace {

using reftoken::Bytes;
using tokentest::key_for;
using tokentest::long_payload;
using tokentest::manager;
using tokentest::session_payload;

// Adds two ways into the library that the inherited encode and decode helpers do not give: a
// hand-built record for calls to zephyl_encode itself, and the raw bytes behind a token's text, so
// that tests can check single fields by offset.
class Encode : public tokentest::TokenTest {
  protected:
    // The record points into text, which must outlive it.
    zephyl_tokendata record(int suite, const std::string &text) {
        zephyl_tokendata r{};
        r.version = 1;
        r.cipher_suite = static_cast<uint8_t>(suite);
        // Empty text becomes a null pointer with length 0, a pair that suite 0 accepts. The cast
        // is needed because the record's payload field is not const.
        r.payload = text.empty() ? nullptr : const_cast<char *>(text.c_str());
        r.payload_length = static_cast<int32_t>(text.size());
        return r;
    }
    // Hands back the library's raw pointer. A caller that expects a token must pass it to
    // zephyl_free, as encode_keyed does; the bad records used here expect null.
    char *encode_record(const zephyl_tokendata *r) {
        return zephyl_encode(instance, r, nullptr, nullptr, nullptr);
    }
    Bytes structure_of(const std::string &text) {
        Bytes s;
        // A non-fatal check, because the fatal ASSERT macros return without a value and so cannot
        // be used in a function that returns Bytes.
        EXPECT_TRUE(reftoken::from_text(text, &s));
        return s;
    }
};

TEST_F(Encode, RoundTripsEverySuiteLevelAndSize) {
    set_zephyl_verbose_level(0);  // the large payloads would fill the log with hex
    const std::string texts[] = {"", "x", session_payload(), long_payload(40000)};
    // -1 is zlib's default level, 0 stores without compressing and 9 compresses hardest. Suite 0
    // runs four texts and suites 1 to 3 run three each, so one level makes 13 round trips.
    for (int level : {-1, 0, 9}) {
        ASSERT_EQ(set_zephyl_zlib_compression_level(instance, level), 0);
        for (int suite = 0; suite <= 3; ++suite) {
            for (const std::string &text : texts) {
                if (text.empty() && suite != 0) continue;  // refused, see below
                SCOPED_TRACE("level " + std::to_string(level) + " suite " + std::to_string(suite) +
                             " size " + std::to_string(text.size()));
                std::string token = encode(suite, text);
                ASSERT_FALSE(token.empty());
                EXPECT_EQ(is_zephyl(token.c_str(), static_cast<int>(token.size())), 1);
                std::string back;
                zephyl_tokendata out{};
                ASSERT_EQ(decode(token, &back, &out), 0);
                EXPECT_EQ(back, text);
                EXPECT_EQ(out.payload_length, static_cast<int>(text.size()));
                EXPECT_EQ(out.cipher_suite, suite);
                EXPECT_EQ(out.version, 1);
                zephyl_free_tokendata(&out);

                // The library's own decode could share a mistake with its encode and still round
                // trip. Opening the same token with the reference decoder and the expected key
                // catches that.
                reftoken::Opened opened;
                std::string why;
                ASSERT_TRUE(reftoken::open(token, key_for(suite), &opened, &why)) << why;
                EXPECT_EQ(opened.text, text);
            }
        }
    }
}

TEST_F(Encode, LogsTheStepsInOrderAndReleasesWhatItHeld) {
    ASSERT_FALSE(encode(1, session_payload()).empty());
    // The order shows how encoding is built: the input is checked and compressed before a key is
    // derived, and the key is released before the binary structure is put together. Moving a step
    // or rewording its message in the library breaks this list.
    EXPECT_TRUE(tokentest::logged_in_order(
        {"Encoding the token...",
         "Verifying the input data...",
         "ZPH version: 1",
         "Cipher suite: AES, key size 256 bits, CBC mode, PKCS5 padding",
         "Initializing stream for compression of payload...",
         "Compressing payload...",
         "Releasing dynamic structures of compression stream...",
         "Shall generate a password based key...",
         "Succeeded to generate a password based key of length 32",
         "Generating a random IV initialization vector...",
         "Converting AES-256 key into the architecture dependent format...",
         "Encrypting the payload via AES-256...",
         "Succeeded to encrypt the payload",
         "Calculating an HMAC-SHA-1 MAC digest...",
         "Cleaning up and releasing the encryption key...",
         "Constructing binary structure...",
         "Releasing the IV vector...",
         "Releasing the compressed buffer...",
         "Succeeded to encode buffer into a modified base64 url safe format",
         "Base64 url safe encoded token:",
         "Releasing the binary structure..."}));
    // Checked by its beginning because the compressed size depends on the zlib build, while the
    // 333 bytes of input are fixed.
    EXPECT_TRUE(logsink::contains("Succeeded to compress from 333 to "));
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
    // The token text itself never reaches the log.
    for (const logsink::Line &line : logsink::lines())
        EXPECT_EQ(line.text.find("WlBI"), std::string::npos) << line.text;
}

// Renderings of a part of a token that a reader of the log could put back
// together: lower- and upper-case hex and both Base64 alphabets, each cut
// into windows so that a partial dump is caught too.
std::vector<std::string> renderings(const Bytes &part) {
    static const char lower[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
    std::string hex_lower, hex_upper;
    for (uint8_t b : part) {
        hex_lower += {lower[b >> 4], lower[b & 15]};
        hex_upper += {upper[b >> 4], upper[b & 15]};
    }
    // Encodes the part on its own, so its groups of three bytes start at the part's first byte.
    // Inside the token the groups fall elsewhere: the MAC starts at byte 5, which is not a
    // multiple of 3. The caller therefore adds windows of the token text as well.
    std::string url_safe = reftoken::to_text(part);
    std::string standard = url_safe;
    // The token alphabet uses '-', '_' and '*' where standard Base64 has '+', '/' and '='.
    for (char &c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c == '*' ? '=' : c;
    // Windows are 12 characters long and start at every fourth character, so an unbroken excerpt
    // of 15 characters always contains a whole one. A 20-byte MAC gives 40 hex characters and
    // windows at 0, 4, up to 28. Text shorter than 12 characters gives none.
    std::vector<std::string> windows;
    for (const std::string &text : {hex_lower, hex_upper, url_safe, standard})
        for (size_t at = 0; at + 12 <= text.size(); at += 4) windows.push_back(text.substr(at, 12));
    return windows;
}

// At the highest verbosity, encoding a token and decoding it again leave
// nothing in the log from which the token (its MAC, IV, ciphertext or text)
// or the key could be rebuilt.
TEST_F(Encode, VerboseLogHoldsNothingOfTheTokenOrTheKey) {
    for (int suite : {1, 3}) {
        SCOPED_TRACE(suite);
        // Starts each suite with an empty log, since the line counts and the two fingerprint lines
        // below are meant for one encode and one decode.
        logsink::clear();
        std::string token = encode(suite, session_payload());
        ASSERT_EQ(decode(token), 0);
        Bytes s;
        ASSERT_TRUE(reftoken::from_text(token, &s));
        const size_t iv_length = s[reftoken::kIvLengthOffset];
        // Three bytes lie between the IV and the payload, the last two being the payload length.
        // With a 16-byte IV the length is in bytes 43 and 44 and the payload starts at 45.
        const size_t payload_at = reftoken::kIvOffset + iv_length + 3;
        const Bytes parts[] = {
            Bytes(s.begin() + reftoken::kMacOffset,
                  s.begin() + reftoken::kMacOffset + reftoken::kMacLength),
            Bytes(s.begin() + reftoken::kIvOffset, s.begin() + reftoken::kIvOffset + iv_length),
            Bytes(s.begin() + payload_at, s.end()),
            key_for(suite),
        };
        std::vector<std::string> secrets;
        for (const Bytes &part : parts) {
            auto windows = renderings(part);
            secrets.insert(secrets.end(), windows.begin(), windows.end());
        }
        for (size_t at = 0; at + 12 <= token.size(); at += 4)
            secrets.push_back(token.substr(at, 12));
        // Guards the search below, which would pass trivially on an empty or nearly empty log.
        ASSERT_GT(logsink::lines().size(), 40u);
        // The fatal assertion ends the test at the first hit instead of reporting each overlapping
        // window of the same leak.
        for (const logsink::Line &line : logsink::lines())
            for (const std::string &secret : secrets)
                ASSERT_EQ(line.text.find(secret), std::string::npos) << line.text;
        EXPECT_TRUE(logsink::has("Encrypted: " + std::to_string(s.size() - payload_at) + " bytes"));
        EXPECT_TRUE(logsink::has("MAC digest: 20 bytes"));
        // Both directions name the same token by the same fingerprint.
        int named = 0;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test;
        // its result adds 0 or 1 to the count.
        for (const logsink::Line &line : logsink::lines())
            named +=
                line.text.rfind(
                    "Token: " + std::to_string(token.size()) + " characters, fingerprint ", 0) == 0;
        EXPECT_EQ(named, 2);
    }
}

TEST_F(Encode, SameRecordGivesNewTextEachTime) {
    std::string first = encode(1, session_payload());
    std::string second = encode(1, session_payload());
    // Suite 1 draws a random IV for each token, so equal records must give different text while
    // both still decode to the same payload.
    EXPECT_NE(first, second);
    std::string a, b;
    EXPECT_EQ(decode(first, &a), 0);
    EXPECT_EQ(decode(second, &b), 0);
    EXPECT_EQ(a, session_payload());
    EXPECT_EQ(b, session_payload());
}

// One instance serves many request threads at once.
TEST_F(Encode, ThreadsShareOneInstance) {
    set_zephyl_verbose_level(0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running; the rest is shared by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // At the same step, neighbouring threads work on different suites, and each thread
                // goes through all four. In total 8 threads make 400 round trips.
                int suite = (t + i) % 4;
                std::string text = session_payload() + "n=" + std::to_string(i) + "\n";
                std::string back;
                if (decode(encode(suite, text), &back) != 0 || back != text) ++failures;
            }
        });
    }
    // Joining comes before the count is read, and a std::thread destroyed while still joinable
    // would terminate the program.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Each thread keeps its zlib streams between tokens: a stream that served
// other levels or a failed decode gives the bytes of a fresh one (suite 0
// tokens carry no IV, so equal input gives an equal token).
TEST_F(Encode, KeptStreamsGiveWhatFreshOnesGive) {
    set_zephyl_verbose_level(0);
    std::string bad = encode(0, session_payload());
    // Changes one character in the middle to another valid one, whatever stood there, so the token
    // keeps its length and alphabet and the damage lies in its content.
    bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
    // Level 9 comes back after 1 and after 0, so a setting left over in a kept stream would show
    // as a different token.
    for (int level : {9, 1, 9, -1, 0, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        ASSERT_EQ(set_zephyl_zlib_compression_level(instance, level), 0);
        std::string kept = encode(0, session_payload());
        std::string fresh;
        // A new thread has no kept streams and must set up its own. It is joined at once, so fresh
        // is complete before the comparison and the two encodes do not overlap.
        std::thread([&] { fresh = encode(0, session_payload()); }).join();
        EXPECT_EQ(kept, fresh);
        // The failed decode comes before a good decode and before the next round's encode, so both
        // run on streams that have just seen an error.
        EXPECT_NE(decode(bad), 0);
        std::string back;
        EXPECT_EQ(decode(kept, &back), 0);
        EXPECT_EQ(back, session_payload());
    }
}

TEST_F(Encode, StructureSizesFollowTheLayout) {
    // Suite 0: 29 bytes and the zlib stream, text of 4 * ceil(bytes / 3).
    std::string plain = encode(0, session_payload());
    Bytes s = structure_of(plain);
    // The payload length is two bytes, high byte first. Suite 0 has no IV, so the field sits at
    // bytes 27 and 28; the 16-byte IV of suite 1 moves it to 43 and 44.
    size_t field = static_cast<size_t>(s[27] << 8 | s[28]);
    EXPECT_EQ(s.size(), 29 + field);
    // Adding 2 before the integer division rounds up. A field of 8 makes 37 bytes, 39 / 3 = 13
    // groups and 52 characters.
    EXPECT_EQ(plain.size(), 4 * ((29 + field + 2) / 3));
    EXPECT_EQ(plain.compare(0, 4, "WlBI"), 0);

    // Suite 1: 29 + 16 + N, N whole blocks of 16 with 1 to 16 padding bytes.
    Bytes t = structure_of(encode(1, session_payload()));
    size_t n = static_cast<size_t>(t[43] << 8 | t[44]);
    EXPECT_EQ(t[25], 16);
    EXPECT_EQ(t.size(), 29 + 16 + n);
    EXPECT_EQ(n % 16, 0u);
    // Padding is added even when the stream already fills whole blocks: a field of 208 is exactly
    // 13 blocks and becomes 14, or 224 bytes.
    EXPECT_EQ(n, 16 * (field / 16 + 1));  // the same stream as suite 0, padded

    // An empty suite-0 payload: the smallest token, 29 bytes, 40 characters.
    std::string empty = encode(0, "");
    EXPECT_EQ(empty.size(), 40u);
    // With 29 bytes of fixed layout nothing is left for a payload, so empty text is written
    // without any zlib stream.
    EXPECT_EQ(structure_of(empty).size(), 29u);
}

TEST_F(Encode, MacCoversTheTextNotTheCompression) {
    std::string a = encode(0, session_payload());
    ASSERT_EQ(set_zephyl_zlib_compression_level(instance, 0), 0);
    std::string b = encode(0, session_payload());
    Bytes sa = structure_of(a), sb = structure_of(b);
    // Shows that the two levels really produced different streams; otherwise the equal MACs below
    // would prove nothing.
    EXPECT_NE(sa.size(), sb.size());
    // Bytes 5 to 24 are the 20-byte MAC.
    EXPECT_TRUE(std::equal(sa.begin() + 5, sa.begin() + 25, sb.begin() + 5));
}

TEST_F(Encode, RefusesBadRecords) {
    struct Case {
        const char *what;
        // Filled by position: version, cipher suite, key info length, key info pointer, payload
        // length, payload. Reordering the fields of zephyl_tokendata would silently change what
        // these cases test.
        zephyl_tokendata r;
        const char *message;
    };
    char text[] = "subject=x\n";
    unsigned char info[] = {1};
    // Each case spoils one property of a record that is otherwise accepted; the length 10 is the
    // true length of text. Key info is refused for a pointer without a length and for a length
    // without a pointer.
    const Case cases[] = {
        {"version 2",
         {2, 0, 0, nullptr, 10, text},
         "Token's version 2 exceeds version 1, the newest format this library reads and "
         "writes"},
        {"suite 4", {1, 4, 0, nullptr, 10, text}, "Cipher suite 4 is unhandled"},
        {"null payload with a length",
         {1, 0, 0, nullptr, 5, nullptr},
         "A non-zero payload length 5 is specified, while payload is NULL"},
        {"negative payload length",
         {1, 0, 0, nullptr, -3, text},
         "Cannot encode the token - payload length -3 is not valid"},
        {"key info pointer",
         {1, 0, 0, info, 10, text},
         "Cannot encode the token - KeyInfo metadata is not supported in this version of the "
         "Zephyl library"},
        {"key info length",
         {1, 0, 1, nullptr, 10, text},
         "Cannot encode the token - KeyInfo metadata is not supported in this version of the "
         "Zephyl library"},
        {"suite 1 without payload",
         {1, 1, 0, nullptr, 0, nullptr},
         "Cannot encode the token - an empty payload is not supported by cipher suite 1"},
        {"suite 3 with an empty payload",
         {1, 3, 0, nullptr, 0, text},
         "Cannot encode the token - an empty payload is not supported by cipher suite 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        logsink::clear();
        EXPECT_EQ(encode_record(&c.r), nullptr);
        EXPECT_TRUE(logsink::has(c.message, logsink::kErr));
    }
    logsink::clear();
    EXPECT_EQ(zephyl_encode(instance, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(logsink::has("Cannot create token - input data is not supplied"));
    zephyl_tokendata good = record(0, "a=b");
    EXPECT_EQ(zephyl_encode(nullptr, &good, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(logsink::has("Cannot create token - ZPH instance handle is null"));
    // A zero-filled object stands for a handle that is not null but was not set up by the library;
    // it must be refused with its own messages.
    zephyl_instance fake{};
    EXPECT_EQ(zephyl_encode(&fake, &good, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(logsink::has("The handle of ZPH API instance is not valid"));
    EXPECT_TRUE(logsink::has("Cannot create token - ZPH instance handle is not valid"));
}

TEST_F(Encode, PayloadFieldIsLimitedTo65535Bytes) {
    set_zephyl_verbose_level(0);
    // Level 0 stores the text as it is. At other levels a run of one character would shrink to a
    // small stream and never come near the limit.
    ASSERT_EQ(set_zephyl_zlib_compression_level(instance, 0), 0);
    std::string too_long(70000, 'x');
    EXPECT_EQ(encode(0, too_long), "");
    EXPECT_TRUE(
        logsink::has("Cannot compress - output buffer of 65535 bytes is small", logsink::kErr));

    // Stored data grows by a fixed overhead: find a text whose stream is
    // 65520..65535 bytes. It fits suite 0, but padding takes suite 1 past
    // the limit.
    for (int length = 65535; length > 65400; --length) {
        std::string text(static_cast<size_t>(length), 'y');
        Bytes s;
        if (!reftoken::from_text(encode(0, text), &s)) continue;  // does not fit at all
        int field = s[27] << 8 | s[28];
        // 65520 is 4095 blocks of 16. From there up to 65535, padding gives 16 * (4095 + 1) =
        // 65536, one more than two bytes can hold; a stream of 65519 would pad to 65520 and still
        // fit.
        if (field < 65520) break;
        SCOPED_TRACE(length);
        logsink::clear();
        EXPECT_EQ(encode(1, text), "");
        EXPECT_TRUE(logsink::has("The compressed payload size 65536 exceeds limit of 65535",
                                 logsink::kErr));
        EXPECT_FALSE(logsink::contains("Releasing the binary structure"));
        return;
    }
    FAIL() << "no text with a stream of 65520..65535 bytes";
}

TEST_F(Encode, PayloadTextIsLimitedTo64KiB) {
    set_zephyl_verbose_level(0);
    for (int suite : {0, 1}) {
        SCOPED_TRACE(suite);
        // This limit applies to the text before compression, apart from the one on the stream. The
        // repeated character compresses well, so 65536 bytes pass and one more is refused for its
        // length alone.
        EXPECT_NE(encode(suite, std::string(65536, 'z')), "");
        logsink::clear();
        EXPECT_EQ(encode(suite, std::string(65537, 'z')), "");
        EXPECT_TRUE(logsink::has(
            "Cannot encode the token - payload length 65537 exceeds the limit of 65536",
            logsink::kErr));
    }
}

TEST_F(Encode, DerivationFailureFailsEveryToken) {
    // Setting the password succeeds; the failure shows only when a token needs the derived key.
    ASSERT_EQ(set_zephyl_password(instance, "AGFiYw=="), 0);
    logsink::clear();
    EXPECT_EQ(encode(3, session_payload()), "");
    EXPECT_TRUE(logsink::has("Cannot generate a password based key - password is empty"));
    // Compression has already run when derivation fails, so the failing path has to release its
    // buffer too.
    EXPECT_TRUE(logsink::has("Releasing the compressed buffer..."));
}

// ---- Key manager ---------------------------------------------------------------

class EncodeWithManager : public Encode {
  protected:
    void SetUp() override {
        Encode::SetUp();
        use_manager();
    }
    std::string encode_keyed(int suite) {
        zephyl_tokendata r = record(suite, text);
        // The three trailing arguments are opaque values that must reach the callback unchanged;
        // two distinct pointers and a null let a test notice a swap.
        char *token = zephyl_encode(keyed, &r, &manager, this, nullptr);
        // The text is copied before the library's buffer is freed, and a failed encode becomes an
        // empty string.
        std::string out = token ? token : "";
        zephyl_free(token);
        return out;
    }
    // A member rather than a temporary, because the record built in encode_keyed keeps a pointer
    // into it.
    const std::string text = session_payload();
};

TEST_F(EncodeWithManager, KeyFromTheCallbackSealsTheToken) {
    // Starts at 1 because suite 0 does not encrypt and works without a key source, as the last
    // test shows.
    for (int suite = 1; suite <= 3; ++suite) {
        SCOPED_TRACE(suite);
        manager.key = key_for(suite);
        std::string token = encode_keyed(suite);
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(manager.decoding, 0);
        EXPECT_EQ(manager.suite, suite);
        EXPECT_EQ(manager.opaque[0], &manager);
        EXPECT_EQ(manager.opaque[1], this);
        EXPECT_EQ(manager.opaque[2], nullptr);
        std::string back;
        EXPECT_EQ(decode(token, &back), 0);  // the password instance derives the same key
        EXPECT_EQ(back, session_payload());
    }
}

TEST_F(EncodeWithManager, LongKeyIsCutForCipherAndMac) {
    manager.key = key_for(1);
    // Makes a 40-byte key whose first 32 bytes are the proper one. The reference decoder gets just
    // those 32, so the token opens only if both the cipher and the MAC used the cut key.
    manager.key.insert(manager.key.end(), 8, 0xEE);
    std::string token = encode_keyed(1);
    EXPECT_TRUE(logsink::has("Source key length 40 exceeds cipher block size 32 - truncating...",
                             logsink::kWarning));
    reftoken::Opened opened;
    std::string why;
    EXPECT_TRUE(reftoken::open(token, key_for(1), &opened, &why)) << why;
}

TEST_F(EncodeWithManager, RefusalIsAWarning) {
    // A nonzero answer from the callback means it gives no key. The encode fails, yet this counts
    // as a warning and no error may be logged.
    manager.answer = 3;
    EXPECT_EQ(encode_keyed(2), "");
    EXPECT_TRUE(logsink::has("Could not get encryption key from KeyManager by the null KeyInfo",
                             logsink::kWarning));
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
    EXPECT_TRUE(logsink::has("Releasing the compressed buffer..."));
}

TEST_F(EncodeWithManager, ShortKeyIsRefused) {
    // Suite 3 needs 24 bytes. A longer key is cut with a warning, but a shorter one is an error
    // and is not filled up; the rejected key is still released.
    manager.key = Bytes(8, 1);
    EXPECT_EQ(encode_keyed(3), "");
    EXPECT_TRUE(
        logsink::has("Source key length 8 is shorter than cipher block size 24 - "
                     "invalidating key as being weak",
                     logsink::kErr));
    EXPECT_TRUE(logsink::has("Cleaning up and releasing the encryption key..."));
}

TEST_F(EncodeWithManager, NeitherKeySourceFailsEncryptedSuitesOnly) {
    // Removing the manager leaves this instance with no key source at all, since no password is
    // configured on it.
    ASSERT_EQ(set_keymanager(keyed, nullptr), 0);
    logsink::clear();
    EXPECT_EQ(encode_keyed(1), "");
    EXPECT_TRUE(logsink::has(
        "Neither key manager interface is provided, nor password based generation is configured",
        logsink::kErr));
    EXPECT_FALSE(encode_keyed(0).empty());
}

}  // namespace

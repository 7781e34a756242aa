// SPDX-License-Identifier: Apache-2.0
// Token-text recognition, both Base64 codings and CBC unpadding.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "log_sink.h"

namespace {

using logsink::kErr;
using logsink::kInfo;
using logsink::kNotice;

// The tests call both Base64 codecs, the token-text check and the CBC unpadding directly and
// compare return codes, outputs and log lines. The log captured by logsink is shared state, so the
// fixture raises the verbosity and empties the log before a test and undoes both afterwards, and
// the tables that look for messages clear it again before each row so that an older line can't
// satisfy a later check. encode_with and decode_with turn the C out-pointers into strings and free
// what the codec allocated, and url_safe_of derives the url-safe expectations from the standard
// ones.
class Base64Test : public ::testing::Test {
  protected:
    void SetUp() override {
        set_zephyl_verbose_level(3);
        logsink::clear();
    }
    void TearDown() override {
        // The setter takes no instance, so a raised level would carry over into whichever test
        // runs next in this process.
        set_zephyl_verbose_level(0);
        logsink::clear();
    }
};

using Encoder = int (*)(const unsigned char *, int, char **, int *) noexcept;
using Decoder = int (*)(const char *, int, unsigned char **, int *) noexcept;

// Returns the encoded text as a string. A refused input gives "<failed>", whose angle brackets
// belong to neither alphabet, so it can't be mistaken for a real encoding in the caller's
// comparison.
std::string encode_with(Encoder encoder, const std::string &bytes) {
    char *text = nullptr;
    // An encoder that forgets to write the length leaves -1, which becomes a huge size_t below and
    // can't match strlen.
    int length = -1;
    EXPECT_EQ(encoder(reinterpret_cast<const unsigned char *>(bytes.data()),
                      static_cast<int>(bytes.size()), &text, &length),
              0);
    // EXPECT_EQ only records a failure and goes on, so a null text has to be caught here, before
    // strlen reads it.
    if (text == nullptr) return "<failed>";
    EXPECT_EQ(static_cast<size_t>(length), strlen(text));
    std::string result(text);
    // The encoder hands over a malloc'ed buffer that the caller must free; the string above has
    // already copied it.
    free(text);
    return result;
}

// Decodes; returns false on failure (and then checks the outputs are cleared).
bool decode_with(Decoder decoder, const std::string &text, std::string *bytes) {
    // The pointer starts as a non-null marker so that a decoder which fails without clearing its
    // output is noticed by the null check below.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    int length = -1;
    int rc = decoder(text.data(), static_cast<int>(text.size()), &out, &length);
    if (rc != 0) {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0);
        return false;
    }
    // This reads one byte past the decoded data, so the decoder has to allocate length + 1 bytes:
    // for "Zm9v" the data is at 0 to 2 and the terminator at 3.
    EXPECT_EQ(out[length], 0) << "decoded bytes are NUL-terminated";
    // The reported length decides the size, not the terminator, because decoded bytes may hold
    // zeros: "AAA=" gives two zero bytes and must come back as both.
    bytes->assign(reinterpret_cast<char *>(out), static_cast<size_t>(length));
    free(out);
    return true;
}

// Maps the three characters in which the codings differ, so "+/+/" becomes "-_-_" and "Zg=="
// becomes "Zg**". Other characters pass unchanged, which lets the refusal tests send the same bad
// character to both decoders. The text is taken by value, so the caller's string stays as it is.
std::string url_safe_of(std::string text) {
    for (char &c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
        if (c == '=') c = '*';
    }
    return text;
}

// RFC 4648 section 10, plus bytes that use the two coding-specific characters.
TEST_F(Base64Test, PublishedVectorsInBothCodings) {
    // Binary rows give their length explicitly, since a string built from a bare literal stops at
    // the first zero byte. The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which
    // is "+/+/" and so uses both special characters.
    const struct {
        std::string bytes;
        std::string text;
    } vectors[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\x00\x00", 2), "AAA="},
        {std::string("\xff", 1), "/w=="},
    };
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(encode_with(base64_encode, v.bytes), v.text);
        EXPECT_EQ(encode_with(base64_url_safe_modified_encode, v.bytes), url_safe_of(v.text));
        std::string bytes;
        ASSERT_TRUE(decode_with(base64_decode, v.text, &bytes));
        EXPECT_EQ(bytes, v.bytes);
        ASSERT_TRUE(decode_with(base64_url_safe_modified_decode, url_safe_of(v.text), &bytes));
        EXPECT_EQ(bytes, v.bytes);
    }
}

// Lengths 1 to 300 go through all three remainders modulo 3, that is no, one and two padding
// characters, on short and long inputs. Length 0 is left out because the encoders refuse it as
// missing input.
TEST_F(Base64Test, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    // As 7 has no common factor with 256, the first 256 entries hold each byte value exactly once:
    // they start at 3, reach 255 at i = 36 and wrap to 6 at i = 37.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
    for (size_t n = 1; n <= bytes.size(); ++n) {
        std::string part = bytes.substr(0, n);
        std::string text = encode_with(base64_encode, part);
        // Each started group of three bytes gives four characters: 1 byte gives 3 / 3 * 4 = 4, 3
        // bytes still give 4, and 4 bytes give 6 / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        std::string back;
        ASSERT_TRUE(decode_with(base64_decode, text, &back));
        EXPECT_EQ(back, part);
        text = encode_with(base64_url_safe_modified_encode, part);
        ASSERT_TRUE(decode_with(base64_url_safe_modified_decode, text, &back));
        EXPECT_EQ(back, part);
    }
    // Bits left over in the last group are dropped, wherever it stands.
    for (const std::string prefix : {"", "Zm9v", "Zm9vYmFy"}) {
        std::string back;
        // "Zh==" differs from the regular "Zg==" only in the four low bits of the second
        // character, which belong to no byte, so both decode to "f".
        ASSERT_TRUE(decode_with(base64_decode, prefix + "Zh==", &back));
        EXPECT_EQ(back.substr(back.size() - 1), "f");
        // The same holds for two low bits with a single padding character: "Zm9=" decodes like
        // "Zm8=" to "fo".
        ASSERT_TRUE(decode_with(base64_decode, prefix + "Zm9=", &back));
        EXPECT_EQ(back.substr(back.size() - 2), "fo");
        EXPECT_EQ(back.size(), prefix.size() / 4 * 3 + 2);
    }
}

// The alphabet is checked four characters at a time: a character off it,
// or padding before the end, is refused wherever it stands.
TEST_F(Base64Test, AForeignCharacterIsRefusedAtEveryPlace) {
    // Three whole groups without padding, which decode to "foobarfoo", so a bad character is tried
    // in the first, a middle and the last group.
    const std::string good = "Zm9vYmFyZm9v";
    for (size_t at = 0; at < good.size(); ++at) {
        // '!' is in neither alphabet and '=' is misplaced padding. '\x80' is negative where char
        // is signed, so it would expose a table lookup that doesn't convert to unsigned first.
        for (char foreign : {'!', '=', '\x80'}) {
            std::string text = good;
            text[at] = foreign;
            std::string bytes;
            // The single accepted combination is '=' in the last place: "Zm9vYmFyZm9=" ends in a
            // proper two-byte group whose leftover bits are dropped. One place earlier it gives
            // "Zm=v", which is refused.
            const bool padded_end = foreign == '=' && at == good.size() - 1;
            EXPECT_EQ(decode_with(base64_decode, text, &bytes), padded_end) << text;
            EXPECT_EQ(decode_with(base64_url_safe_modified_decode, url_safe_of(text), &bytes),
                      padded_end)
                << text;
        }
    }
}

// The log isn't cleared between the calls, which works because no expected text occurs inside
// another coding's line: "url safe" stands in the middle of the longer ones.
TEST_F(Base64Test, SuccessMessages) {
    encode_with(base64_encode, "ab");
    EXPECT_TRUE(logsink::has("Succeeded to base64 encode", kInfo));
    encode_with(base64_url_safe_modified_encode, "ab");
    EXPECT_TRUE(logsink::has("Succeeded to base64 url safe encode", kInfo));
    std::string bytes;
    decode_with(base64_decode, "YWI=", &bytes);
    EXPECT_TRUE(logsink::has("Allocating buffer for base64 decoded data...", kInfo));
    EXPECT_TRUE(logsink::has("Succeeded to base64 decode", kInfo));
    // "YWJj" uses no character that differs between the codings and needs no padding; it decodes
    // to "abc", the length 3 in the expected line.
    decode_with(base64_url_safe_modified_decode, "YWJj", &bytes);
    EXPECT_TRUE(logsink::has("Allocating buffer for base64 url safe decoded data...", kInfo));
    EXPECT_TRUE(
        logsink::has("Succeeded to base64 url safe decode the token - decoded length is 3", kInfo));
}

// Strict decoding: one table per coding, one line per refused text.
TEST_F(Base64Test, MalformedTextIsRefused) {
    const char *illegal = "Cannot base64 decode - source buffer has illegal characters";
    const char *url_illegal =
        "Cannot base64 url safe decode - source buffer has illegal characters";
    const char *not4 = "Cannot base64 decode - source buffer is not multiple of 4";
    const char *url_not4 = "Cannot base64 url safe decode - source buffer is not multiple of 4";
    // The length is judged before the characters: "Zg===" has five characters and gets the length
    // message although its padding is wrong as well. Rows that expect the character message
    // therefore all have a multiple of four characters, such as the eight of "Zm9v\nZm9".
    const struct {
        Decoder decoder;
        std::string text;
        const char *message;
    } cases[] = {
        {base64_decode, "Zm9", not4},
        {base64_decode, "Zm9vY", not4},
        {base64_decode, "Zg===", not4},
        {base64_decode, "Z===", illegal},  // three padding characters
        {base64_decode, "====", illegal},
        {base64_decode, "=Zm9", illegal},       // padding first
        {base64_decode, "Zm=v", illegal},       // padding third, fourth not padding
        {base64_decode, "Zg==Zm9v", illegal},   // padding inside
        {base64_decode, "Zm9v\nZm9", illegal},  // no line breaks
        {base64_decode, "Zm 9", illegal},
        {base64_decode, "Zm9-", illegal},  // the other coding's alphabet
        {base64_decode, "Zm8*", illegal},
        {base64_decode, std::string("Zm\0v", 4), illegal},
        {base64_url_safe_modified_decode, "Zm9", url_not4},
        {base64_url_safe_modified_decode, "Zm9+", url_illegal},
        {base64_url_safe_modified_decode, "Zm8=", url_illegal},
        {base64_url_safe_modified_decode, "Z***", url_illegal},
        {base64_url_safe_modified_decode, "WlBI*AAA", url_illegal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        logsink::clear();
        std::string bytes;
        EXPECT_FALSE(decode_with(c.decoder, c.text, &bytes));
        // A token text is the sender's fault: a notice, not an error.
        const int level = c.decoder == base64_decode ? kErr : kNotice;
        EXPECT_TRUE(logsink::has(c.message, level));
        EXPECT_EQ(logsink::count(level), 1);
        // For the standard coding this repeats the count above; for the url-safe one it makes sure
        // that no error line accompanies the notice.
        EXPECT_EQ(logsink::count(kErr), level == kErr ? 1 : 0);
    }
}

TEST_F(Base64Test, ArgumentChecks) {
    unsigned char *bytes = reinterpret_cast<unsigned char *>(1);
    int length = 7;
    char *text = reinterpret_cast<char *>(1);
    const unsigned char in[1] = {'a'};
    // The lambdas capture by reference, so each call works on the variables as the loop below has
    // just reset them.
    const struct {
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {[&] { return base64_encode(nullptr, 3, &text, &length); },
         "Cannot base64 encode - input data is not available"},
        {[&] { return base64_encode(in, 0, &text, &length); },
         "Cannot base64 encode - input data is not available"},
        {[&] { return base64_encode(in, 1, nullptr, &length); },
         "Cannot base64 encode - output storage of buffer is null"},
        {[&] { return base64_url_safe_modified_encode(in, -1, &text, &length); },
         "Cannot base64 url safe encode - input data is not available"},
        {[&] { return base64_url_safe_modified_encode(in, 1, nullptr, nullptr); },
         "Cannot base64 url safe encode - output storage of buffer is null"},
        {[&] { return base64_decode(nullptr, 4, &bytes, &length); },
         "Cannot base64 decode - input data is not available"},
        {[&] { return base64_decode("Zm9v", 0, &bytes, &length); },
         "Cannot base64 decode - input data is not available"},
        {[&] { return base64_decode("Zm9v", 4, nullptr, &length); },
         "Cannot base64 decode - output storage of buffer is null"},
        {[&] { return base64_decode("Zm9v", 4, &bytes, nullptr); },
         "Cannot base64 decode - output storage of buffer length is null"},
        {[&] { return base64_url_safe_modified_decode(nullptr, 4, &bytes, &length); },
         "Cannot base64 url safe decode - input data is not available"},
        {[&] { return base64_url_safe_modified_decode("Zm9v", 4, nullptr, &length); },
         "Cannot base64 url safe decode - output storage of buffer is null"},
        {[&] { return base64_url_safe_modified_decode("Zm9v", 4, &bytes, nullptr); },
         "Cannot base64 url safe decode - output storage of buffer length is null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        // Fresh non-zero outputs for each row: without the reset, a length cleared by an earlier
        // call would let a later call pass that never cleared its own.
        bytes = reinterpret_cast<unsigned char *>(1);
        text = reinterpret_cast<char *>(1);
        length = 7;
        EXPECT_EQ(c.call(), -1);
        // Unusable arguments are the caller's fault and are logged as errors by both codings,
        // unlike malformed text, which the url-safe decoder reports as a notice.
        EXPECT_TRUE(logsink::has(c.message, kErr));
        // Given out-pointers are cleared before anything else.
        if (strstr(c.message, "length is null") == nullptr &&
            strstr(c.message, "encode - output storage") == nullptr) {
            // Skipped are the decoder rows that pass no length pointer and the encoder rows that
            // pass no buffer pointer. A decoder without a buffer pointer must still clear the
            // length, and "decode - output storage" doesn't match the second pattern.
            EXPECT_EQ(length, 0);
        }
    }
    // The text length out-pointer of the encoders is optional.
    text = nullptr;
    EXPECT_EQ(base64_encode(in, 1, &text, nullptr), 0);
    EXPECT_STREQ(text, "YQ==");
    free(text);
}

// "WlBI" is the Base64 form of "ZPH", exactly one group, and the rest is filled up to the wanted
// length. A length below 4 would cut the magic itself.
std::string token_text(size_t length, char fill = 'A') {
    std::string text = "WlBI";
    text.resize(length, fill);
    return text;
}

TEST_F(Base64Test, TokenTextRecognition) {
    const char *prefix = "Token does not match the Zephyl type - ";
    // 40 characters is the shortest accepted text. 39 is reported as too small rather than as no
    // multiple of 4, so the minimum is checked first; 41 passes the minimum and fails the second
    // check. The magic is case-sensitive, as "wlBI" shows.
    const struct {
        std::string text;
        int result;
        std::string message;
    } cases[] = {
        {token_text(40), 1, ""},
        {token_text(44, '*'), 1, ""},  // padding accepted anywhere
        {token_text(40, '-') + "_Az9", 1, ""},
        {token_text(39), 0, "its length (39 bytes) is small to fit the layout"},
        {"", 0, "its length (0 bytes) is small to fit the layout"},
        {token_text(41), 0,
         "the given length of base64-encoded buffer (41 bytes) is not a multiple of 4"},
        {"WlBJ" + token_text(40).substr(4), 0,
         "the layout does not start with the static \"ZPH\" literal"},
        {"wlBI" + token_text(40).substr(4), 0,
         "the layout does not start with the static \"ZPH\" literal"},
        {token_text(39) + "=", 0,
         "encoding of the token does not match the base64 url-safe modified character set"},
        {token_text(39) + "+", 0,
         "encoding of the token does not match the base64 url-safe modified character set"},
        {token_text(20) + "." + token_text(19).substr(4) + "AAAA", 0,
         "encoding of the token does not match the base64 url-safe modified character set"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        logsink::clear();
        EXPECT_EQ(is_zephyl(c.text.data(), static_cast<int>(c.text.size())), c.result);
        if (c.result == 0)
            EXPECT_TRUE(logsink::has(prefix + c.message, kNotice));
        else
            EXPECT_TRUE(logsink::lines().empty());
    }
    // Every byte, in the wide part of the scan and in its tail alike.
    for (int byte = 0; byte < 256; ++byte) {
        // isalnum depends on the locale and may accept bytes from 0x80 up, so the expectation
        // below also requires a value under 0x80 and stays plain ASCII.
        const bool in = std::isalnum(byte) || byte == '-' || byte == '_' || byte == '*';
        // All four places lie behind the magic in characters 0 to 3, and the length stays 44, so
        // nothing but the character check can refuse the text.
        for (size_t at : {5u, 17u, 31u, 42u}) {
            std::string text = token_text(44);
            text[at] = static_cast<char>(byte);
            EXPECT_EQ(is_zephyl(text.data(), 44), (in && byte < 0x80) ? 1 : 0)
                << "byte " << byte << " at " << at;
        }
    }
    // Recognised, yet refused by the decoder: padding inside the text.
    std::string inner = token_text(20) + "*" + token_text(19).substr(4) + "AAAA";
    // 20 + 1 + 15 + 4 characters make 40, and the '*' stands at index 20, the first place of a
    // group, where padding can't be decoded.
    ASSERT_EQ(inner.size(), 40u);
    // A positive answer covers length, magic and alphabet only, so callers must still expect the
    // decoder to refuse the text.
    EXPECT_EQ(is_zephyl(inner.data(), 40), 1);
    logsink::clear();
    std::string bytes;
    EXPECT_FALSE(decode_with(base64_url_safe_modified_decode, inner, &bytes));
    EXPECT_TRUE(logsink::has("Cannot base64 url safe decode - source buffer has illegal characters",
                             kNotice));
}

// ---- Unpadding ------------------------------------------------------------------

std::vector<unsigned char> block_ending(int size, std::vector<unsigned char> tail) {
    // The tail must not be longer than the block, as the unsigned subtraction would wrap. With
    // size 16 and tail {2, 2} this gives fourteen 'x' and two 02; an 'x' is 120, larger than both
    // block sizes, so it never passes for a padding count.
    std::vector<unsigned char> block(static_cast<size_t>(size) - tail.size(), 'x');
    block.insert(block.end(), tail.begin(), tail.end());
    return block;
}

TEST_F(Base64Test, Unpadding) {
    const struct {
        std::vector<unsigned char> buffer;
        // Suites 1 and 2 work on blocks of 16 bytes and suite 3 on blocks of 8, so the count 9 is
        // refused for suite 3 because of its block size. Suites 0 and 4 have no unpadding at all.
        int suite;
        int result;
        int length;  // afterwards
        std::string message;
    } cases[] = {
        {std::vector<unsigned char>(16, 16), 1, 0, 0, "Removed 16 padding characters"},
        {block_ending(16, {1}), 2, 0, 15, "Removed 1 padding character"},
        {block_ending(32, {3, 3, 3}), 1, 0, 29, "Removed 3 padding characters"},
        {std::vector<unsigned char>(8, 8), 3, 0, 0, "Removed 8 padding characters"},
        {block_ending(16, {2, 2}), 3, 0, 14, "Removed 2 padding characters"},
        {block_ending(16, {17}), 1, -1, 16,
         "Cannot unpadd - number of padding characters 17 exceeds CBC block size 16 "
         "(incorrect decryption key?)"},
        {block_ending(8, {9}), 3, -1, 8,
         "Cannot unpadd - number of padding characters 9 exceeds CBC block size 8 "
         "(incorrect decryption key?)"},
        {block_ending(16, {3, 2, 3}), 1, -1, 16, "Cannot unpadd - incorrect padding character 02"},
        {block_ending(16, {0xab, 2}), 2, -1, 16, "Cannot unpadd - incorrect padding character ab"},
        {block_ending(16, {0}), 1, -1, 16, "Cannot unpadd - number of padding characters is zero"},
        {block_ending(12, {1}), 1, -1, 12,
         "Cannot unpadd - buffer size is not multiple of CBC block size"},
        {block_ending(16, {1}), 0, -1, 16, "Cannot unpadd - unhandled cipher suite"},
        {block_ending(16, {1}), 4, -1, 16, "Cannot unpadd - unhandled cipher suite"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        std::vector<unsigned char> buffer = c.buffer;
        int length = static_cast<int>(buffer.size());
        EXPECT_EQ(unpadd_after_cbc_decryption(buffer.data(), &length, c.suite), c.result);
        // A refused buffer keeps its length. On success the length drops by the last byte's value,
        // down to 0 when the whole block is padding, and that still counts as success.
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(buffer, c.buffer) << "the bytes are not changed";
        // Padding that does not fit is the token's fault; an unknown suite the caller's.
        const int refused = c.suite >= 1 && c.suite <= 3 ? kNotice : kErr;
        EXPECT_TRUE(logsink::has(c.message, c.result == 0 ? kInfo : refused));
    }
    logsink::clear();
    unsigned char byte = 1;
    int length = 0;
    // With a length of zero there is no last byte to take the count from, so this is an argument
    // fault and not a padding fault.
    EXPECT_EQ(unpadd_after_cbc_decryption(&byte, &length, 1), -1);
    EXPECT_EQ(unpadd_after_cbc_decryption(nullptr, &length, 1), -1);
    EXPECT_EQ(unpadd_after_cbc_decryption(&byte, nullptr, 1), -1);
    EXPECT_EQ(logsink::count(kErr), 3);
    EXPECT_TRUE(logsink::has("Cannot unpadd - incorrect input data", kErr));
}

}  // namespace

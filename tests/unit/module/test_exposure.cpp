// SPDX-License-Identifier: Apache-2.0
// Session exposure's request-free pieces: the look-alike header-name
// comparison, payload lines, exposed names and values, and the removal of
// headers from real APR tables.
#include <apr_tables.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "request/exposure.h"
#include "request/exposure_text.h"

namespace {

// Fixture for the tests that need a pool, a config or real APR tables; pool_ and config_ come from
// ModuleFixture. table() keeps the order of its input and names() reads the result back in table
// order, so a removal test checks what is left and its order in one comparison.
class ExposureTest : public ModuleFixture {
  protected:
    // Entries go in with apr_table_add and not a set call, so names that differ only in case, or
    // not at all, stay separate entries. The size of 4 is only a first allocation; the table grows
    // as needed.
    apr_table_t *table(const std::vector<std::pair<const char *, const char *>> &entries) {
        apr_table_t *t = apr_table_make(pool_, 4);
        for (const auto &entry : entries) apr_table_add(t, entry.first, entry.second);
        return t;
    }

    // Walks the element array instead of looking names up: an APR lookup ignores case and returns
    // the first match, which would hide the very spellings these tests tell apart.
    static std::vector<std::string> names(const apr_table_t *t) {
        std::vector<std::string> out;
        const apr_array_header_t *array = apr_table_elts(t);
        // APR arrays hold their elements as untyped bytes, so the cast is needed before indexing;
        // nelts counts entries, not bytes.
        auto *entries = reinterpret_cast<const apr_table_entry_t *>(array->elts);
        for (int i = 0; i < array->nelts; ++i) out.push_back(entries[i].key);
        return out;
    }
};

TEST(HeaderNameComparison, PrefixIgnoresCaseAndTreatsPunctuationAsUnderscore) {
    // "Vl~Auth Subject" matches because '~' and the space both fold to '_'. "VL_AUTHX" fails at
    // its eighth character, where a letter meets the '_' of the prefix.
    struct Row {
        const char *name;
        const char *prefix;
        int expected;
    } rows[] = {
        {"VL_AUTH_SUBJECT", "VL_AUTH_", 1},
        {"vl_auth_subject", "VL_AUTH_", 1},
        {"VL-AUTH-SUBJECT", "VL_AUTH_", 1},
        {"vl.auth.subject", "VL_AUTH_", 1},
        {"Vl~Auth Subject", "VL_AUTH_", 1},
        {"VL_AUTH_", "VL_AUTH_", 1},
        {"VL\xe9"
         "AUTH_X",
         "VL_AUTH_", 1},              // a byte above 0x7f is not a letter
        {"VL_AUTH", "VL_AUTH_", 0},   // shorter than the prefix
        {"VL_AUTHX", "VL_AUTH_", 0},  // a letter never counts as '_'
        {"VLAUTH_X", "VL_AUTH_", 0},
        {"X-VL-AUTH-SUBJECT", "VL_AUTH_", 0},
        {"VL_1", "VL-1", 1},  // the prefix is folded the same way
        {"VL_2", "VL_1", 0},  // digits compare exactly
        {"anything", "", 1},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(header_name_has_prefix(row.name, row.prefix), row.expected)
            << row.name << " / " << row.prefix;
    }
    // Null on either side means no match, unlike the empty prefix in the last row, which matches
    // any name.
    EXPECT_EQ(header_name_has_prefix(nullptr, "VL_"), 0);
    EXPECT_EQ(header_name_has_prefix("VL_", nullptr), 0);
}

TEST(HeaderNameComparison, WholeNamesMatchOnlyAtEqualLength) {
    EXPECT_EQ(header_names_match("first-name", "first.name"), 1);
    EXPECT_EQ(header_names_match("FIRST_NAME", "first.name"), 1);
    EXPECT_EQ(header_names_match("Mail", "mail"), 1);
    // Tried in both directions, so that neither argument can pass as a mere prefix of the other.
    EXPECT_EQ(header_names_match("mails", "mail"), 0);
    EXPECT_EQ(header_names_match("mail", "mails"), 0);
    // Punctuation is folded to '_' but never dropped: ten characters against nine cannot match.
    EXPECT_EQ(header_names_match("not-before", "notbefore"), 0);
    EXPECT_EQ(header_names_match(nullptr, "mail"), 0);
}

TEST(PayloadLines, SplitAtTheFirstEqualsSignLineByLine) {
    // Only LF ends a line and only the first '=' splits it. The third line thus gives the key " k
    // " and the value " v=w\r", with its spaces, second '=' and CR untouched; trimming is left to
    // the value decoding.
    const char *payload = "subject=user1\nnoequals\n k = v=w\r\n=lead\nlast=";
    struct Expected {
        int has_equals;
        std::string key;
        std::string value;
    } expected[] = {
        {1, "subject", "user1"}, {0, "", ""},     {1, " k ", " v=w\r"},
        {1, "", "lead"},         {1, "last", ""},
    };
    const char *line = payload;
    for (const Expected &e : expected) {
        // The cursor must still point at a line before each call, since null is the sign that the
        // previous line was the last one.
        ASSERT_NE(line, nullptr);
        PayloadAttributeLine parts;
        line = split_payload_line(line, &parts);
        EXPECT_EQ(parts.has_equals, e.has_equals);
        if (e.has_equals) {
            // Key and value are spans inside the payload without a NUL of their own, so they are
            // only readable together with their lengths.
            EXPECT_EQ(std::string(parts.key, parts.key_length), e.key);
            EXPECT_EQ(std::string(parts.value, parts.value_length), e.value);
        }
    }
    // Null right after the fifth line proves that no line was added.
    EXPECT_EQ(line, nullptr);

    PayloadAttributeLine parts;
    EXPECT_EQ(split_payload_line("a=1\n", &parts), nullptr) << "a final LF starts no further line";
}

TEST(PayloadLines, AttributeKeysAndTheUpdateFlag) {
    EXPECT_EQ(is_attribute_key("mail", 4), 1);
    // A key made only of white space counts as no key, just like an empty one.
    EXPECT_EQ(is_attribute_key(" \t", 2), 0);
    EXPECT_EQ(is_attribute_key("", 0), 0);
    EXPECT_EQ(is_update_flag_key("is.subsequent.request", 21), 1);
    // The flag is matched as a prefix from the first byte: the 26-byte key still counts, while one
    // leading space or a key cut at 13 bytes does not.
    EXPECT_EQ(is_update_flag_key("is.subsequent.request.more", 26), 1);
    EXPECT_EQ(is_update_flag_key(" is.subsequent.request", 22), 0);
    EXPECT_EQ(is_update_flag_key("is.subsequent", 13), 0);
}

TEST(ExposedText, ControlBytesAreEveryByteBelowSpaceButTabAndDelete) {
    // Starts at 1 because a zero byte would end the NUL-terminated text before 'b'.
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const char text[] = {'a', static_cast<char>(byte), 'b', '\0'};
        // Where char is signed, bytes from 0x80 up are negative and would pass a plain "below
        // 0x20" test; computing the expectation from the int keeps them out of the control range.
        const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
        EXPECT_EQ(has_control_byte(text), control ? 1 : 0);
    }
    EXPECT_EQ(has_control_byte(""), 0);
    EXPECT_EQ(has_control_byte("\r"), 1);
}

TEST(ExposedText, TheWholePayloadCheckCountsTheSameBytesButTheLineFeed) {
    // Every byte at every place of a text long enough for the scan's groups
    // of four blocks, its single blocks and its tail alike.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7f;
        // Mismatches are counted and checked once per byte value, which keeps a failure to one
        // report instead of up to 300.
        int wrong = 0;
        for (size_t at = 0; at < 150; ++at) {
            std::string text(150, 'a');
            text[at] = static_cast<char>(byte);
            wrong += span_has_control_byte(text.data(), text.size()) != (control ? 1 : 0);
            // LF separates payload lines, so here it is allowed: for 0x0a the span check gives 1
            // and this one 0.
            wrong += payload_has_control_byte(text.data(), text.size()) !=
                     (control && byte != '\n' ? 1 : 0);
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(payload_has_control_byte("a=b\nc=d\n", 8), 0);
    // The CR of a CRLF line end still counts as a control byte; only the LF is exempt.
    EXPECT_EQ(payload_has_control_byte("a=b\r\nc=d\n", 9), 1);
    EXPECT_EQ(span_has_control_byte("ab\rc", 2), 0);  // by length only
}

TEST(ExposedText, HeaderTokensAreLettersDigitsAndTheTokenPunctuation) {
    struct Row {
        const char *key;
        int token;
    } rows[] = {
        {"mail", 1},
        {"first.name", 1},
        {"last-name", 1},
        {"a_b", 1},
        {"!#$%&'*+-.^_`|~", 1},
        {"x: injected", 0},
        {"cn ", 0},
        {" mail", 0},
        {"a\tb", 0},
        {"a(b)", 0},
        {"a\"b", 0},
        {"caf\xc3\xa9", 0},
        {"a,b", 0},
        {"a/b", 0},
        {"", 0},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(is_header_token(row.key, std::strlen(row.key)), row.token) << row.key;
    }
    // The key part is taken by its length, not up to a NUL.
    EXPECT_EQ(is_header_token("ab\0c", 4), 0);
    // With length 2 only "ab" is judged, so the '=' behind the key does no harm.
    EXPECT_EQ(is_header_token("ab=c", 2), 1);
}

TEST_F(ExposureTest, ExposedNamesArePrefixPlusKeyUpperCased) {
    // The prefix is upper-cased along with the key, and a null prefix acts as an empty one. Dots,
    // dashes and bytes above 0x7f are kept as they are, not folded to '_'.
    struct Row {
        const char *prefix;
        const char *key;
        const char *expected;
    } rows[] = {
        {"VL_AUTH_", "subject", "VL_AUTH_SUBJECT"},
        {"VL_AUTH_", "first.name", "VL_AUTH_FIRST.NAME"},
        {"VL_AUTH_", "last-name", "VL_AUTH_LAST-NAME"},
        {"vl_", " mail ", "VL_ MAIL "},  // white space around the key stays
        {"VL_AUTH_", "caf\xc3\xa9", "VL_AUTH_CAF\xc3\xa9"},
        {nullptr, "mail", "MAIL"},
    };
    for (const Row &row : rows) {
        char *name = build_exposed_name(pool_, row.prefix, row.key, std::strlen(row.key));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.expected);
    }
}

// Names are upper-cased several bytes at a time: every byte, at every
// place in a word and in the tail, against the one-byte rule (a-z only).
TEST_F(ExposureTest, OnlyAsciiLettersAreUpperCasedInNames) {
    // Offsets 0 to 8 put the tested byte at each place of an eight-byte word and at the first
    // place of the next.
    for (size_t offset = 0; offset < 9; ++offset) {
        for (int byte = 1; byte < 256; ++byte) {
            std::string key(offset, 'k');
            key += static_cast<char>(byte);
            // The letters around the tested byte must change whatever that byte is, so an effect
            // spilling over from one byte to its neighbour would show.
            key += std::string(16, 'z');
            std::string expected(offset, 'K');
            // 'b' (98) becomes 98 - 97 + 65 = 66, 'B', while the neighbours of the range, '`' (96)
            // and '{' (123), stay.
            expected += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
            expected += std::string(16, 'Z');
            char *name = build_exposed_name(pool_, "p_", key.data(), key.size());
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::string(name), "P_" + expected) << "byte " << byte << " at " << offset;
        }
    }
}

TEST_F(ExposureTest, ValuesAreReadAsThePayloadReadersReadThem) {
    // Outer white space goes first, then matching quote pairs, layer by layer: "'x'" inside double
    // quotes ends as x. White space inside the quotes stays and stops further stripping, as in the
    // fourth row. A backslash is dropped only before a quote or another backslash, so a\nb and a
    // trailing backslash are kept.
    struct Row {
        const char *stored;
        const char *expected;
    } rows[] = {
        {"  abc  ", "abc"}, {"'two words'", "two words"},
        {"\"'x'\"", "x"},   {"' \"x\" '", " \"x\" "},
        {"''", ""},         {"'", "'"},
        {"it\\'s", "it's"}, {"'it\\'s done'", "it's done"},
        {"a\\\\b", "a\\b"}, {"a\\nb", "a\\nb"},
        {"ab\\", "ab\\"},   {"", ""},
        {"v\r", "v"},
    };
    for (const Row &row : rows) {
        char *value = decode_exposed_value(pool_, row.stored, std::strlen(row.stored));
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, row.expected) << "stored: " << row.stored;
        // In place, inside a line whose end is overwritten.
        std::string line = std::string(row.stored) + "\nnext=1";
        // The result ends in a NUL written into the line itself. For a value that does not shrink,
        // such as "ab\\", that NUL replaces the LF, so the byte after the value must be writable.
        const size_t length = decode_value_in_place(&line[0], std::strlen(row.stored));
        EXPECT_EQ(std::string(line.c_str()), row.expected) << "stored: " << row.stored;
        EXPECT_EQ(length, std::strlen(row.expected));
        // At most the LF may be overwritten; the next line has to survive, as it is still to be
        // read.
        EXPECT_EQ(line.substr(line.size() - 6), "next=1");
        // Without a backslash the search for escapes is skipped: same result.
        if (std::strchr(row.stored, '\\') != nullptr) continue;
        // Needs a fresh copy, since the first decoding has already changed the other one.
        std::string plain = std::string(row.stored) + "\nnext=1";
        EXPECT_EQ(decode_value_in_place(&plain[0], std::strlen(row.stored), false),
                  std::strlen(row.expected));
        EXPECT_EQ(std::string(plain.c_str()), row.expected) << "stored: " << row.stored;
    }
}

TEST_F(ExposureTest, PrefixCleaningRemovesEverySpellingAndKeepsTheRest) {
    apr_table_t *headers = table({
        {"Host", "h"},
        {"VL_AUTH_SUBJECT", "a"},
        {"vl-auth-subject", "b"},
        {"VL.AUTH.MAIL", "c"},
        {"vl_auth_subject", "d"},
        {"X-VL-AUTH-SUBJECT", "kept"},
        {"VL_AUTHX", "kept"},
        {"Vl Auth Role", "e"},
        {"Accept", "*/*"},
    });
    config_->verbose_level = 3;
    remove_headers_by_prefix(config_, headers, "VL_AUTH_");
    EXPECT_EQ(names(headers),
              (std::vector<std::string>{"Host", "X-VL-AUTH-SUBJECT", "VL_AUTHX", "Accept"}));
    // The log shows the name as the client spelled it, not the folded form or the prefix.
    EXPECT_TRUE(logsink::has(" Removing client-supplied header: vl-auth-subject", logsink::kInfo));
    EXPECT_TRUE(logsink::has(" Removing client-supplied header: Vl Auth Role", logsink::kInfo));
}

TEST_F(ExposureTest, EmptyPrefixRemovesNothing) {
    apr_table_t *headers = table({{"VL_AUTH_SUBJECT", "a"}, {"Host", "h"}});
    // By plain prefix comparison an empty prefix matches any name, so without a special case this
    // call would strip Host and everything else.
    remove_headers_by_prefix(config_, headers, "");
    EXPECT_EQ(names(headers).size(), 2u);
    HeaderCleaningContext context{config_, headers, "", 0};
    EXPECT_EQ(header_cleaner_by_prefix(&context, "VL_AUTH_SUBJECT", "a"), 1);
}

TEST_F(ExposureTest, PrefixCallbackStopsAfterARemoval) {
    apr_table_t *headers = table({{"VL_AUTH_A", "1"}, {"Host", "h"}});
    HeaderCleaningContext context{config_, headers, "VL_AUTH_", 0};
    EXPECT_EQ(header_cleaner_by_prefix(&context, "Host", "h"), 1);
    EXPECT_EQ(header_cleaner_by_prefix(&context, nullptr, "x"), 1);
    // Returning 0 ends the apr_table_do pass, because the removal has just shifted the entries
    // being walked. A return of 1 means go on, also for a null name.
    EXPECT_EQ(header_cleaner_by_prefix(&context, "VL_AUTH_A", "1"), 0);
    EXPECT_EQ(names(headers), (std::vector<std::string>{"Host"}));
}

TEST_F(ExposureTest, AttributeNameCleaningReachesAdjacentSpellings) {
    // Each removal compacts the table under the running iteration; the
    // spelling right behind a removed one must not be skipped.
    apr_table_t *headers = table({
        {"first-name", "a"},
        {"FIRST_NAME", "b"},
        {"first.name", "c"},
        {"First Name", "d"},
        {"first-names", "kept"},
        {"Host", "h"},
    });
    // Whole names are compared here, so "first-names" stays although it starts with the attribute
    // name.
    remove_headers_by_attributename(config_, headers, "first.name");
    EXPECT_EQ(names(headers), (std::vector<std::string>{"first-names", "Host"}));

    HeaderCleaningContext context{config_, headers, "host", 0};
    // Unlike the prefix callback, this one returns 1 even after removing an entry.
    EXPECT_EQ(header_cleaner_by_attributename(&context, "Host", "h"), 1) << "always goes on";
    EXPECT_EQ(names(headers), (std::vector<std::string>{"first-names"}));
}

}  // namespace

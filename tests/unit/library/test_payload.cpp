// SPDX-License-Identifier: Apache-2.0
// Payload text: line scan, value reading, values arrays, items and the setter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "heap_payload.h"
#include "log_sink.h"
#include "zephyl.h"

namespace {

// Each test runs with the verbosity raised and the recorded log emptied, so an expectation about a
// message or a count of messages sees only what that test caused. Tests that make a second call
// and count or match its messages clear the log again themselves.
class PayloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Many tests below expect informational lines, such as buffer sizes and "has not been
        // found". At level 0 those would not be written and the tests would fail.
        set_zephyl_verbose_level(3);
        logsink::clear();
    }
    // The level outlives a test, so it is put back to 0 for whichever test runs next, even after a
    // failed ASSERT.
    void TearDown() override { set_zephyl_verbose_level(0); }
};

// Copies the library's string before freeing it, so the tests can compare values without owning
// memory. The optional keeps a missing key apart from an empty value: "k=" gives an empty string,
// while "K=v" looked up as k gives nullopt.
std::optional<std::string> value_of(const char *payload, const char *key) {
    char *value = zephyl_get_payload_value(payload, key);
    if (value == nullptr) return std::nullopt;
    std::string copy = value;
    zephyl_free(value);
    return copy;
}

// Walks the array up to its null end marker, copies each string and then releases the strings and
// the array with one call. A null result becomes an empty vector, so a test that must see the null
// itself has to call the library directly.
std::vector<std::string> values_of(const char *payload, const char *key) {
    std::vector<std::string> out;
    char **values = zephyl_get_payload_values_array(payload, key);
    if (values == nullptr) return out;
    for (char **v = values; *v != nullptr; ++v) out.push_back(*v);
    zephyl_free_values_array(values);
    return out;
}

// ---- Reading values ---------------------------------------------------------------

struct ReadCase {
    const char *line;      // one payload line
    const char *expected;  // null: not found
};

TEST_F(PayloadTest, ValuePartIsTrimmedUnquotedAndUnescaped) {
    // The value is trimmed first, then matching quotes come off, then escapes are resolved. In
    // "'x'" both pairs go, but in ' "x" ' the blanks left inside the single quotes shield the
    // double ones. A lone or mismatched quote stays. A backslash is dropped before a quote or
    // another backslash only, so \n remains two characters and a final backslash is kept. Since
    // quotes are judged before unescaping, \"q\" keeps its quotes. The last rows show that keys
    // are compared whole and with case.
    const ReadCase cases[] = {
        {"k=  abc  \n", "abc"},
        {"k='two words'\n", "two words"},
        {"k=\"'x'\"\n", "x"},
        {"k=' \"x\" '\n", " \"x\" "},
        {"k=''\n", ""},
        {"k='\n", "'"},
        {"k='abc\"\n", "'abc\""},
        {"k=it\\'s\n", "it's"},
        {"k=a\\\\b\n", "a\\b"},
        {"k=a\\nb\n", "a\\nb"},
        {"k=ab\\\n", "ab\\"},
        {"k=\\\"q\\\"\n", "\"q\""},
        {"k=\n", ""},
        {"k=", ""},
        {"k=a=b=c\n", "a=b=c"},
        {"k=crlf\r\n", "crlf"},
        {"  k  =v\n", "v"},
        {"\tk\t=v\n", "v"},
        {"K=v\n", nullptr},
        {"kk=v\n", nullptr},
        {"k k=v\n", nullptr},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<std::string> got = value_of(c.line, "k");
        if (c.expected == nullptr)
            EXPECT_FALSE(got.has_value());
        else
            EXPECT_EQ(got.value_or("<null>"), c.expected);
    }
}

TEST_F(PayloadTest, InnerWhiteSpaceBelongsToTheKey) {
    // Blanks around the key are trimmed, those within it are compared, so this line answers to "a
    // b".
    EXPECT_EQ(value_of("a b = v\n", "a b").value_or("<null>"), "v");
}

TEST_F(PayloadTest, MissingKeyIsLoggedAndGivesNull) {
    EXPECT_FALSE(value_of("a=1\nb=2\n", "c").has_value());
    EXPECT_TRUE(logsink::has("Key \"c\" has not been found in the payload"));
    // An absent key is a normal answer for a reader, reported for information and not as an error.
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
}

TEST_F(PayloadTest, FoundValueIsLoggedWithItsSizes) {
    // The stored text it\'s has five characters. Dropping one backslash leaves four, and the
    // terminating null brings the buffer to the 5 bytes expected below.
    EXPECT_EQ(value_of("k=it\\'s\n", "k").value_or("<null>"), "it's");
    EXPECT_TRUE(logsink::has("Searching value of key \"k\"...", logsink::kInfo));
    EXPECT_TRUE(logsink::has("Total characters escaped in the found value: 1"));
    EXPECT_TRUE(
        logsink::has("Allocating buffer of 5 bytes for a value found by key in payload..."));
    EXPECT_TRUE(logsink::has("Value of key \"k\": \"it's\""));
}

TEST_F(PayloadTest, BadLinesAreSkippedWithWarningsAndKeepTheirNumbers) {
    const char *payload = "noequals\n=novalue\n\n   =blank key\nk=v\n";
    EXPECT_EQ(value_of(payload, "k").value_or("<null>"), "v");
    EXPECT_TRUE(
        logsink::has("The equals sign has not been found for the item 0 of payload - skipping...",
                     logsink::kWarning));
    EXPECT_TRUE(logsink::has("The payload line 1 has no key", logsink::kWarning));
    EXPECT_TRUE(
        logsink::has("The equals sign has not been found for the item 2 of payload - skipping...",
                     logsink::kWarning));
    EXPECT_TRUE(logsink::has("The payload line 3 has no key", logsink::kWarning));
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
}

// Without warnings to write, a reader searches the key's occurrences instead
// of classifying every line before it; both must find the same line.
TEST_F(PayloadTest, QuietLookupFindsTheLineTheScanFinds) {
    // The key's text also turns up where it must not match: inside longer keys, inside values, on
    // a line without an equals sign and at the very end of the text. In the fourth payload, k
    // occurs in the values of a and b and then alone on a line before k=5 finally defines it.
    const char *payloads[] = {
        "k=1\n",
        "noequals\n=novalue\n\n   =blank key\nk=v\n",
        "xk=1\nkx=2\nk.x=3\n k =4\n",
        "a=k=1\nb=k\nk\nk=5",
        "a=1\r\n\tk\t=\t'six'\r\nk=7\n",
        "k",
        "=k=1\nkk=2\n",
        "a=\"k=1\"\n  \n k = \n",
        "k k=1\nk=2\n",
    };
    const char *keys[] = {"k", "k k", "a", "kk", "x"};
    for (const char *payload : payloads) {
        for (const char *key : keys) {
            // The level is raised again for each pair, since the quiet half of the previous round
            // left it at 0. The result of the reporting scan then serves as the reference for the
            // quiet search.
            set_zephyl_verbose_level(3);
            std::optional<std::string> scanned = value_of(payload, key);
            set_zephyl_verbose_level(0);
            // Comparing the optionals also covers absent keys: both ways must find nothing, or
            // both must find the same text.
            EXPECT_EQ(value_of(payload, key), scanned) << "payload: " << payload << " key: " << key;
        }
    }
}

TEST_F(PayloadTest, RepeatedKeyGivesFirstValueOrAllInLineOrder) {
    const char *payload = "k=one\nx=1\nk='two 2'\nk= three\n";
    EXPECT_EQ(value_of(payload, "k").value_or("<null>"), "one");
    // Drops the messages of the single lookup, so that those checked below come from the array
    // call.
    logsink::clear();
    EXPECT_EQ(values_of(payload, "k"), (std::vector<std::string>{"one", "two 2", "three"}));
    // The array starts with room for one value and the null end marker, then grows by one pointer
    // for each further value. Three values therefore take 2, 3 and 4 pointers, which is 16, 24 and
    // 32 bytes where a pointer has 8. The sizes are computed so that the test holds for other
    // pointer widths.
    const int p = static_cast<int>(sizeof(char *));
    EXPECT_TRUE(logsink::has("Allocating buffer of " + std::to_string(2 * p) +
                             " bytes for the array of values..."));
    EXPECT_TRUE(logsink::has("Reallocating buffer from " + std::to_string(2 * p) + " to " +
                             std::to_string(3 * p) + " bytes for the array of values..."));
    EXPECT_TRUE(logsink::has("Reallocating buffer from " + std::to_string(3 * p) + " to " +
                             std::to_string(4 * p) + " bytes for the array of values..."));
    // Values are numbered from 1 in the log, unlike payload lines: "two 2" is the second value
    // found.
    EXPECT_TRUE(logsink::has("Value 2 of key \"k\": two 2"));
    EXPECT_TRUE(logsink::has("Total values, found in payload by key \"k\": 3"));
}

TEST_F(PayloadTest, ValuesArrayOfAbsentKeyIsNull) {
    // Called directly because values_of would turn both a null and an empty array into an empty
    // vector.
    EXPECT_EQ(zephyl_get_payload_values_array("a=1\n", "b"), nullptr);
    EXPECT_TRUE(logsink::has("Total values, found in payload by key \"b\": 0"));
    zephyl_free_values_array(nullptr);  // ignored
}

TEST_F(PayloadTest, FindLineReturnsTheStartOfTheKeysFirstLine) {
    const char *payload = "a=1\n  k =2\nk=3\n";
    // "a=1" and its line feed take four characters, so the second line begins at offset 4. The
    // result points into the caller's own payload, at the blanks before the key and not at the
    // key, and is not a copy to be freed.
    EXPECT_EQ(zephyl_find_line(payload, "k"), payload + 4);
    EXPECT_EQ(zephyl_find_line(payload, "a"), payload);
    EXPECT_EQ(zephyl_find_line(payload, "z"), nullptr);
    EXPECT_TRUE(logsink::has("Key \"z\" has not been found in the payload"));
}

// ---- Entry checks --------------------------------------------------------------

// The three key lookups; each answers null for a refused argument.
using Lookup = bool (*)(const char *payload, const char *key);

// This and the next two helpers bring lookups with different return types to one signature, so a
// single table can drive them. They drop the pointer after the null check, so they suit only
// arguments for which null is expected.
bool value_is_null(const char *payload, const char *key) {
    return zephyl_get_payload_value(payload, key) == nullptr;
}
bool values_are_null(const char *payload, const char *key) {
    return zephyl_get_payload_values_array(payload, key) == nullptr;
}
bool line_is_null(const char *payload, const char *key) {
    return zephyl_find_line(payload, key) == nullptr;
}

// One refused call: the lookup to use, its two arguments, and the exact message and level it must
// log.
struct EntryCase {
    Lookup lookup;
    const char *payload;
    const char *key;
    const char *message;
    int level;
};

TEST_F(PayloadTest, LookupEntryChecksNameTheirArgument) {
    // A null or empty key and a null payload are errors, while an empty payload is only a warning.
    // The messages about the payload can name the key, because the key has already been accepted
    // by then.
    const EntryCase cases[] = {
        {value_is_null, "a=1", nullptr, "Cannot get value from payload - key is NULL",
         logsink::kErr},
        {value_is_null, "a=1", "", "Cannot get value from payload - key is empty", logsink::kErr},
        {value_is_null, nullptr, "a",
         "Cannot get value from payload by key \"a\" - payload is NULL", logsink::kErr},
        {value_is_null, "", "a", "Cannot get value from payload by key \"a\" - payload is empty",
         logsink::kWarning},
        {values_are_null, "a=1", nullptr, "Cannot get values from payload - key is NULL",
         logsink::kErr},
        {values_are_null, "a=1", "", "Cannot get values from payload - key is empty",
         logsink::kErr},
        {values_are_null, nullptr, "a",
         "Cannot get values from payload by key \"a\" - payload is NULL", logsink::kErr},
        {values_are_null, "", "a", "Cannot get values from payload by key \"a\" - payload is empty",
         logsink::kWarning},
        {line_is_null, "a=1", nullptr, "Cannot find line of payload by key - key is NULL",
         logsink::kErr},
        {line_is_null, "a=1", "", "Cannot find line of payload by key - key is empty",
         logsink::kErr},
        {line_is_null, nullptr, "a", "Cannot find line of payload by key \"a\" - payload is NULL",
         logsink::kErr},
        {line_is_null, "", "a", "Cannot find line of payload by key \"a\" - payload is empty",
         logsink::kWarning},
        // The key is checked before the payload.
        {value_is_null, nullptr, nullptr, "Cannot get value from payload - key is NULL",
         logsink::kErr},
        {values_are_null, nullptr, "", "Cannot get values from payload - key is empty",
         logsink::kErr},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        EXPECT_TRUE(c.lookup(c.payload, c.key));
        EXPECT_TRUE(logsink::has(c.message, c.level));
        // Exactly one line means the lookup stops at the first failed check and does not go on to
        // log a search.
        EXPECT_EQ(logsink::lines().size(), 1u);
    }
}

// ---- Items -------------------------------------------------------------------------

TEST_F(PayloadTest, ItemIsTheFirstWellFormedLineAtOrAfterTheIndex) {
    const char *payload = "a=1\nbroken\n b = ' x\\'y ' \n=c\n";
    struct {
        int index;
        const char *key;
        const char *value;
    } cases[] = {{0, "a", "1"}, {1, "b", " x\\'y "}, {2, "b", " x\\'y "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        char *key = nullptr;
        char *value = nullptr;
        ASSERT_EQ(zephyl_get_payload_item(payload, c.index, &key, &value), 0);
        EXPECT_STREQ(key, c.key);
        EXPECT_STREQ(value, c.value);
        // Key and value are separate allocations that belong to the caller, so each is freed.
        zephyl_free(key);
        zephyl_free(value);
    }
}

TEST_F(PayloadTest, ItemPassesOverEarlierLinesWithoutMessages) {
    char *key = nullptr;
    char *value = nullptr;
    ASSERT_EQ(zephyl_get_payload_item("bad\n=bad\nk=v\n", 2, &key, &value), 0);
    EXPECT_EQ(logsink::count(logsink::kWarning), 0);
    zephyl_free(key);
    zephyl_free(value);
}

TEST_F(PayloadTest, ItemFailuresClearTheOutputs) {
    // A non-null marker shows that a failing call really writes null to the outputs. It is
    // compared but never dereferenced.
    char *key = reinterpret_cast<char *>(1);
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(zephyl_get_payload_item("a=1\n=x\n", 1, &key, &value), -1);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(logsink::has("Cannot get a payload item 1 - no such item"));

    // The two flags choose whether an output's address or null is passed, so each output can be
    // withheld on its own.
    struct {
        const char *payload;
        int index;
        bool key_out;
        bool value_out;
        const char *message;
    } cases[] = {
        {"a=1", 0, false, true, "Cannot get a payload item - output storage of key is NULL"},
        {"a=1", 0, true, false, "Cannot get a payload item - output storage of value is NULL"},
        {nullptr, 0, true, true, "Cannot get a payload item - payload is NULL"},
        {"", 0, true, true, "Cannot get a payload item - payload is empty"},
        {"a=1", -1, true, true, "Cannot get a payload item - item index is negative"},
        {"a=1", 5, true, true, "Cannot get a payload item 5 - no such item"},
        // The checks run in this order: outputs, payload, index.
        {nullptr, -1, false, false, "Cannot get a payload item - output storage of key is NULL"},
        {nullptr, -1, true, false, "Cannot get a payload item - output storage of value is NULL"},
        {nullptr, -1, true, true, "Cannot get a payload item - payload is NULL"},
        {"", -1, true, true, "Cannot get a payload item - payload is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        // The markers are set anew for each case, as the previous failure has already cleared
        // them.
        key = value = reinterpret_cast<char *>(1);
        EXPECT_EQ(zephyl_get_payload_item(c.payload, c.index, c.key_out ? &key : nullptr,
                                          c.value_out ? &value : nullptr),
                  -1);
        // An output that was supplied must be cleared even when the call is refused because the
        // other one is missing.
        if (c.key_out) {
            EXPECT_EQ(key, nullptr);
        }
        if (c.value_out) {
            EXPECT_EQ(value, nullptr);
        }
        EXPECT_TRUE(logsink::has(c.message));
        // The sum allows either level for a refusal but requires exactly one such message, so only
        // the first failed check reports.
        EXPECT_EQ(logsink::count(logsink::kErr) + logsink::count(logsink::kWarning), 1);
    }
}

// ---- Setting values ------------------------------------------------------------------

struct StoreCase {
    const char *value;
    const char *stored;  // the line written for key k
};

TEST_F(PayloadTest, SetStoresEscapedQuotedFormAndReadsBackUnchanged) {
    // A space anywhere in the value brings in the surrounding single quotes. Quotes and
    // backslashes in the value get a backslash in front, quoted or not. That is what lets 'quoted'
    // survive: stored as \'quoted\', it does not look like a surrounding pair when read. An equals
    // sign needs nothing, because the first one on a line ends the key.
    const StoreCase cases[] = {
        {"plain", "k=plain\n"},
        {"two words", "k='two words'\n"},
        {" lead", "k=' lead'\n"},
        {"trail ", "k='trail '\n"},
        {"it's", "k=it\\'s\n"},
        {"say \"hi\"", "k='say \\\"hi\\\"'\n"},
        {"a\\b", "k=a\\\\b\n"},
        {"'quoted'", "k=\\'quoted\\'\n"},
        {"", "k=\n"},
        {"a=b", "k=a=b\n"},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.value);
        HeapPayload payload;
        // The setter takes the address of the text pointer, since it may have to put a new buffer
        // in its place.
        ASSERT_EQ(zephyl_set_payload_value(&payload.text, "k", c.value), 0);
        EXPECT_EQ(payload.str(), c.stored);
        // Reading back through the getter ties the two together: a change to escaping or quoting
        // on one side must be matched on the other.
        EXPECT_EQ(value_of(payload.text, "k").value_or("<null>"), c.value);
    }
}

TEST_F(PayloadTest, TabIsNotASpaceForQuoting) {
    HeapPayload payload;
    ASSERT_EQ(zephyl_set_payload_value(&payload.text, "k", "\tx"), 0);
    EXPECT_EQ(payload.str(), "k=\tx\n");
    // The tab is stored without quotes, and the reader trims tabs as well as spaces, so the value
    // comes back as "x" without its tab.
    EXPECT_EQ(value_of(payload.text, "k").value_or("<null>"), "x");
    EXPECT_TRUE(logsink::has(
        "The given value has no spaces and does not need to be surrounded by a pair of single "
        "quotes"));
}

TEST_F(PayloadTest, SetLogsTheStoredFormItBuilds) {
    HeapPayload payload("a=1\n");
    // The stored form 'it\'s x' has nine characters: six from the value, one backslash and two
    // quotes. With the terminating null that makes 10 bytes. The new payload needs 4 for the
    // existing line, 2 for "k=", 9 for the value, 1 for the line feed and 1 for the null, together
    // 17.
    ASSERT_EQ(zephyl_set_payload_value(&payload.text, "k", "it's x"), 0);
    EXPECT_TRUE(logsink::has(
        "The given value has spaces and needs to be surrounded by a pair of single quotes"));
    EXPECT_TRUE(
        logsink::has("1 characters should be escaped in the given value via preceding "
                     "backslash"));
    EXPECT_TRUE(logsink::has("Allocating buffer of 10 bytes to fit the updated value..."));
    EXPECT_TRUE(logsink::has("Key \"k\" has not been found in the payload"));
    EXPECT_TRUE(logsink::has(
        "Allocating new payload buffer of 17 bytes to append the key/value definition..."));
    EXPECT_EQ(payload.str(), "a=1\nk='it\\'s x'\n");
}

// The payload text before and after one set call. A null value is stored as an empty one.
struct EditCase {
    const char *before;  // null: no buffer
    const char *key;
    const char *value;
    const char *after;
};

TEST_F(PayloadTest, SetReplacesFirstValueOrAppendsALine) {
    // A replacement keeps the line up to its equals sign and rewrites the rest up to the line
    // feed, so " k =" stays while the old trailing blank and carriage return go. A last line
    // without a line feed stays that way when replaced, but gets one before another line is
    // appended. Only the first of several equal keys changes, and malformed lines are kept as they
    // are. A new key is written as given, blanks included.
    const EditCase cases[] = {
        {nullptr, "k", "v", "k=v\n"},
        {nullptr, "k", nullptr, "k=\n"},
        {"", "k", "v", "k=v\n"},
        {"a=1", "k", "v", "a=1\nk=v\n"},
        {"a=1\n", "k", "v", "a=1\nk=v\n"},
        {"a=1\n", "k", nullptr, "a=1\nk=\n"},
        {"k=old\n", "k", "new", "k=new\n"},
        {"k=old", "k", "new", "k=new"},
        {" k = 'old v' \r\nz=1\n", "k", "n", " k =n\nz=1\n"},
        {"k=1\nk=2\nk=3\n", "k", "x", "k=x\nk=2\nk=3\n"},
        {"bad\n=bad\n\nk=1\n", "k", "2", "bad\n=bad\n\nk=2\n"},
        {"bad\n=bad\n\n", "k", "2", "bad\n=bad\n\nk=2\n"},
        {"kk=1\n", "k", "2", "kk=1\nk=2\n"},
        {"a=1\n", " k ", "v", "a=1\n k =v\n"},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.before != nullptr ? c.before : "<null>");
        HeapPayload payload(c.before);
        ASSERT_EQ(zephyl_set_payload_value(&payload.text, c.key, c.value), 0);
        EXPECT_EQ(payload.str(), c.after);
    }
}

TEST_F(PayloadTest, SetReportsBadLinesAsErrors) {
    // The same kinds of malformed line that a reader reports as warnings are errors here, yet the
    // call still succeeds and updates k.
    HeapPayload payload("bad\n=bad\nk=1\n");
    ASSERT_EQ(zephyl_set_payload_value(&payload.text, "k", "2"), 0);
    EXPECT_TRUE(
        logsink::has("The equals sign has not been found for the item 0 of payload - skipping...",
                     logsink::kErr));
    EXPECT_TRUE(
        logsink::has("The payload line 1 has no key (starts with the equal sign)", logsink::kErr));
    EXPECT_TRUE(logsink::has("Key \"k\" has been found"));
}

TEST_F(PayloadTest, SettingTheStoredTextAgainKeepsTheBuffer) {
    // The comparison is made on the stored form: x y becomes 'x y' and it's becomes it\'s before
    // being held against the line. Null and the empty string both match an empty value.
    struct {
        const char *before;
        const char *value;
    } cases[] = {{"k='x y'\n", "x y"},
                 {"k=\n", nullptr},
                 {"k=\n", ""},
                 {"k=v", "v"},
                 {"k=it\\'s\n", "it's"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        HeapPayload payload(c.before);
        logsink::clear();
        // The address is kept because equal text alone would not show that the buffer was left in
        // place.
        char *before = payload.text;
        ASSERT_EQ(zephyl_set_payload_value(&payload.text, "k", c.value), 0);
        EXPECT_EQ(payload.text, before);
        EXPECT_EQ(payload.str(), c.before);
        EXPECT_TRUE(
            logsink::has("Old and new value are identical - no need to update the payload"));
    }
}

TEST_F(PayloadTest, SetRefusesAValueWithALineFeed) {
    HeapPayload payload("a=1\n");
    char *before = payload.text;
    // Each payload line holds one item, so a line feed inside the value would turn "two" into a
    // line of its own. The call is refused before the buffer is touched.
    EXPECT_EQ(zephyl_set_payload_value(&payload.text, "k", "one\ntwo"), -1);
    EXPECT_EQ(payload.text, before);
    EXPECT_EQ(payload.str(), "a=1\n");
    EXPECT_TRUE(logsink::has(
        "Cannot set value into payload by key \"k\" - value contains a line feed", logsink::kErr));

    // The refusal also holds when there is no payload yet, and then no buffer may be created.
    HeapPayload none;
    EXPECT_EQ(zephyl_set_payload_value(&none.text, "k", "\n"), -1);
    EXPECT_EQ(none.text, nullptr);
}

TEST_F(PayloadTest, SetEntryChecks) {
    // One payload serves all the refused calls in this test, and the comparison after the first
    // three shows that none of them altered it.
    HeapPayload payload("a=1\n");
    EXPECT_EQ(zephyl_set_payload_value(nullptr, "k", "v"), -1);
    EXPECT_TRUE(logsink::has("Cannot set value into payload - payload storage is NULL"));
    EXPECT_EQ(zephyl_set_payload_value(&payload.text, nullptr, "v"), -1);
    EXPECT_TRUE(logsink::has("Cannot set value into payload - key is NULL"));
    EXPECT_EQ(zephyl_set_payload_value(&payload.text, "", "v"), -1);
    EXPECT_TRUE(logsink::has("Cannot set value into payload - key is empty"));
    EXPECT_EQ(payload.str(), "a=1\n");

    // In this order: the storage, the key, then the value's line feed.
    struct {
        bool storage;
        const char *key;
        const char *message;
    } cases[] = {
        {false, nullptr, "Cannot set value into payload - payload storage is NULL"},
        {true, nullptr, "Cannot set value into payload - key is NULL"},
        {true, "", "Cannot set value into payload - key is empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        logsink::clear();
        // The value holds a line feed in every case, so it would be refused on its own. That the
        // storage or key message appears instead shows those checks come first.
        EXPECT_EQ(zephyl_set_payload_value(c.storage ? &payload.text : nullptr, c.key, "a\nb"), -1);
        std::vector<logsink::Line> lines = logsink::lines();
        // A single line shows that the later faults in the same call are not reported as well. The
        // ASSERT also guards the access to the first element.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.message);
    }
}

}  // namespace

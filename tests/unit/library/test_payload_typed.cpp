// SPDX-License-Identifier: Apache-2.0
// Typed payload values: time text both ways, flags and numbers.
// The time tests run under TZ=UTC and again under a zone east of Greenwich.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "heap_payload.h"
#include "log_sink.h"
#include "zephyl.h"

namespace {

// Checks the typed layer over the payload text: times written and read as UTC, true/false and
// yes/no flags, and decimal numbers. The getters return 0 or -1 and deliver the value through a
// pointer that may be null, so the tests follow status, output and log together. Outputs mostly
// start with a value that is not expected, which exposes a call that leaves them untouched. The
// fixture sets verbosity 3 and an empty log sink for each test and restores 0 afterwards. The time
// tests use the same fixture under a second name, which makes them a separate suite.
class TypedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_zephyl_verbose_level(3);
        logsink::clear();
    }
    void TearDown() override { set_zephyl_verbose_level(0); }
};

// ---- Time text ------------------------------------------------------------------

using PayloadTimeTest = TypedTest;

// For the first text, 2010 starts at 1262304000; one day adds 86400 and 03:04:05 adds 11045, which
// gives 1262401445. Single digits are accepted, and whatever follows the Z is ignored.
TEST_F(PayloadTimeTest, ReadsUtcTextAsEpochSecondsInAnyZone) {
    struct {
        const char *text;
        long expected;
    } cases[] = {
        {"2010-01-02T03:04:05Z", 1262401445L},
        {"2010-1-2T3:4:5Z", 1262401445L},
        {"2010-01-02T03:04:05Ztrailing", 1262401445L},
        {"1970-01-01T00:00:00Z", 0L},
        {"2010-01-32T00:00:00Z", 1264982400L},  // normalised to 1 February
        {"0110-01-01T00:00:00Z", 1262304000L},  // years since 1900
        {"2038-01-19T03:14:08Z", 2147483648L},
        // Kolkata's offset was 5:21:10 then: the result must not follow the
        // zone's history (or today's offset) in any zone.
        {"1905-06-01T00:00:00Z", -2038176000L},
        {"1969-12-31T23:59:59Z", -1L},
        {"2010-12-31T24:00:00Z", 1293840000L},  // 24:00 is the next day
        // Formatted input's rules: blanks before a number, a sign.
        {" 2010-01-02T 3: 4:+5Z", 1262401445L},
        {"2010--1-02T00:00:00Z", 1262390400L},  // a month below 1 counts as January
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // One case expects -1, a valid time just before the epoch, so success can be judged only
        // by the return status. The start value -7 is not among the expected results.
        time_t value = -7;
        ASSERT_EQ(zephyl_get_time(c.text, &value), 0);
        EXPECT_EQ(static_cast<long>(value), c.expected);
    }
}

TEST_F(PayloadTimeTest, LogsTheZoneOffsetAndTheResult) {
    time_t value = 0;
    ASSERT_EQ(zephyl_get_time("2010-01-02T03:04:05Z", &value), 0);
    EXPECT_TRUE(logsink::has("Local time of the ISO8601 string is: 1262401445 sec"));
    // The expected offset is taken from the running process's own zone, so the same test holds
    // wherever it runs: under UTC the text ends in "+0 sec", one hour east in "+3600 sec".
    time_t now = time(nullptr);
    struct tm local;
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    // The offset is compared only while daylight saving time is not in force, when tm_gmtoff is
    // the zone's standard offset.
    if (local.tm_isdst == 0) {
        char expected[64];
        snprintf(expected, sizeof expected, "difference from UTC is %+li sec", local.tm_gmtoff);
        EXPECT_TRUE(logsink::contains(expected)) << expected;
    }
}

// Fractions, numeric offsets, lower-case letters, a missing Z and the compact form are all
// refused. Blanks may stand before a number but not before the Z, and a blank cannot replace the
// day's digits.
TEST_F(PayloadTimeTest, TextOutsideTheFormatIsUnreadable) {
    const char *cases[] = {
        "2010-01-02T03:04:05.5Z", "2010-01-02T03:04:05+01:00",
        "2010-01-02 03:04:05Z",   "2010-01-02T03:04:05",
        "2010-01-02t03:04:05z",   "",
        "20100102T030405Z",       "not a time",
        "12345-01-02T03:04:05Z",  "2010-01- T03:04:05Z",
        "2010-01-02T03:04:05 Z",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        logsink::clear();
        // A failed parse must overwrite the 99 with 0, so a caller that ignores the status still
        // gets a defined value.
        time_t value = 99;
        EXPECT_EQ(zephyl_get_time(text, &value), -1);
        EXPECT_EQ(value, 0);
        EXPECT_TRUE(
            logsink::has("Cannot parse the payload time - it does not match the format "
                         "string",
                         logsink::kInfo));
        // Unreadable text is reported as information only; the error level is kept for missing
        // arguments, as the next test shows.
        EXPECT_EQ(logsink::count(logsink::kErr), 0);
    }
}

// The output is cleared even when the text is null, but a missing output is refused outright,
// although the text itself is readable.
TEST_F(PayloadTimeTest, MissingArgumentsAreRefused) {
    EXPECT_EQ(zephyl_get_time("2010-01-02T03:04:05Z", nullptr), -1);
    EXPECT_TRUE(logsink::has("Cannot get time from the supplied string - output storage is NULL",
                             logsink::kErr));
    time_t value = 5;
    EXPECT_EQ(zephyl_get_time(nullptr, &value), -1);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(
        logsink::has("Cannot get time from supplied string - string is NULL", logsink::kErr));
}

TEST_F(PayloadTimeTest, WritesUtcTextThatReadsBack) {
    // The values cover the epoch, a leap day, the first second beyond a signed 32-bit counter, the
    // year 2100 and a date long before the epoch.
    const long cases[] = {0L,          1262401445L, 951782400L /* 2000-02-29 */,
                          2147483648L, 4102444800L, -2038176000L /* 1905 */};
    for (long seconds : cases) {
        SCOPED_TRACE(seconds);
        HeapPayload payload("subject=x\n");
        ASSERT_EQ(zephyl_set_payload_time(&payload.text, "t", static_cast<time_t>(seconds)), 0);
        time_t back = -1;
        // Reading back through the getter proves that the writer and the reader agree on the zone;
        // a local-time slip in just one of them would shift the result by the zone's offset.
        ASSERT_EQ(zephyl_get_payload_time(payload.text, "t", &back), 0);
        EXPECT_EQ(static_cast<long>(back), seconds);
    }
    HeapPayload payload;
    ASSERT_EQ(zephyl_set_payload_time(&payload.text, "t", 0), 0);
    EXPECT_EQ(payload.str(), "t=1970-01-01T00:00:00Z\n");
    EXPECT_TRUE(logsink::has("Succeeded to create the ISO 8601 string: 1970-01-01T00:00:00Z"));
}

// Month, day and time are padded to two digits, but the year is written as it comes: 253402300799
// is the last second with four digits, and the next one gives 10000. The last case lies 732 days
// before year 1: 366 for year 0, 365 for year -1 and one more day, hence 31 December of year -2.
TEST_F(PayloadTimeTest, WritesTheYearAsTheCalendarFormatDoes) {
    const struct {
        long seconds;
        const char *text;
    } cases[] = {
        {-1L, "t=1969-12-31T23:59:59Z\n"},
        {253402300799L, "t=9999-12-31T23:59:59Z\n"},
        {253402300800L, "t=10000-01-01T00:00:00Z\n"},
        {-62135596800L, "t=1-01-01T00:00:00Z\n"},  // the year is not padded
        {-62198841600L, "t=-2-12-31T00:00:00Z\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        HeapPayload payload;
        ASSERT_EQ(zephyl_set_payload_time(&payload.text, "t", static_cast<time_t>(c.seconds)), 0);
        EXPECT_EQ(payload.str(), c.text);
    }
}

// The time is turned into text first and then stored by the value setter, whose check for
// identical text leaves the buffer in place.
TEST_F(PayloadTimeTest, WritingTheSameTimeKeepsTheBuffer) {
    HeapPayload payload("t=2010-01-02T03:04:05Z\n");
    char *before = payload.text;
    ASSERT_EQ(zephyl_set_payload_time(&payload.text, "t", 1262401445), 0);
    EXPECT_EQ(payload.text, before);
    EXPECT_TRUE(logsink::has("Old and new value are identical - no need to update the payload"));
}

TEST_F(PayloadTimeTest, WriteFailures) {
    HeapPayload payload("a=1\n");
    EXPECT_EQ(zephyl_set_payload_time(nullptr, nullptr, 0), -1);
    EXPECT_TRUE(logsink::has("Cannot set time for the zephyl payload item - payload is NULL"));
    // Both arguments are null here, so one logged line shows that the payload is examined first
    // and the key no longer is.
    EXPECT_EQ(logsink::lines().size(), 1u);
    EXPECT_EQ(zephyl_set_payload_time(&payload.text, nullptr, 0), -1);
    EXPECT_TRUE(logsink::has("Cannot set time for the zephyl payload item - keyname is NULL"));
    // An empty key passes the null check here and is refused only by the value setter underneath,
    // which is why the message speaks of setting a value.
    EXPECT_EQ(zephyl_set_payload_time(&payload.text, "", 0), -1);
    EXPECT_TRUE(logsink::has("Cannot set value into the zephyl payload"));
    // Far beyond any year a broken-down time can hold.
    EXPECT_EQ(zephyl_set_payload_time(&payload.text, "t", static_cast<time_t>(LLONG_MAX)), -1);
    EXPECT_TRUE(logsink::has("Cannot convert the specified local time to the UTC time structure"));
    // None of the failed calls above may have changed the text.
    EXPECT_EQ(payload.str(), "a=1\n");
}

TEST_F(PayloadTimeTest, PayloadTimeGetter) {
    const char *payload = "a='2010-01-02T03:04:05Z'\nb=2010-01-02 03:04:05Z\n";
    time_t value = 1;
    EXPECT_EQ(zephyl_get_payload_time(payload, "a", &value), 0);
    EXPECT_EQ(static_cast<long>(value), 1262401445L);
    EXPECT_TRUE(logsink::has("Querying time of the item \"a\"..."));
    EXPECT_TRUE(logsink::has("Releasing the value of key \"a\"..."));
    EXPECT_EQ(zephyl_get_payload_time(payload, "a", nullptr), 0);

    value = 1;
    EXPECT_EQ(zephyl_get_payload_time(payload, "b", &value), -1);
    EXPECT_EQ(value, 0);

    logsink::clear();
    value = 1;
    EXPECT_EQ(zephyl_get_payload_time(payload, "c", &value), -1);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(logsink::has("Cannot get a time value from the zephyl payload", logsink::kInfo));
    EXPECT_EQ(logsink::count(logsink::kErr), 0);
}

// ---- Entry checks of every getter ---------------------------------------------------

struct GetterCase {
    const char *name;
    std::function<int(const char *, const char *)> call;
    const char *payload_null;
    const char *key_null;
    const char *absent;
};

TEST_F(TypedTest, GettersCheckTheirArgumentsAndReportAbsentValuesQuietly) {
    const GetterCase cases[] = {
        {"time",
         [](const char *p, const char *k) { return zephyl_get_payload_time(p, k, nullptr); },
         "Cannot get time from the zephyl payload item - payload is NULL",
         "Cannot get time from the zephyl payload item - keyname is NULL",
         "Cannot get a time value from the zephyl payload"},
        {"true/false",
         [](const char *p, const char *k) {
             return zephyl_get_payload_true_or_false(p, k, nullptr);
         },
         "Cannot get a true or false value from the zephyl payload item - payload is NULL",
         "Cannot get a true or false value from the zephyl payload item - keyname is NULL",
         "Cannot get a true or false value from the zephyl payload"},
        {"yes/no",
         [](const char *p, const char *k) { return zephyl_get_payload_yes_or_no(p, k, nullptr); },
         "Cannot get a yes or no value from the zephyl payload item - payload is NULL",
         "Cannot get a yes or no value from the zephyl payload item - keyname is NULL",
         "Cannot get a yes or no value from the zephyl payload"},
        {"long",
         [](const char *p, const char *k) { return zephyl_get_payload_long(p, k, nullptr); },
         "Cannot get a long value from the zephyl payload item - payload is NULL",
         "Cannot get a long value from the zephyl payload item - keyname is NULL",
         "Cannot get a long value from the zephyl payload"},
        {"int", [](const char *p, const char *k) { return zephyl_get_payload_int(p, k, nullptr); },
         "Cannot get an integer value from the zephyl payload item - payload is NULL",
         "Cannot get an integer value from the zephyl payload item - keyname is NULL",
         "Cannot get an integer value from the zephyl payload"},
    };
    for (const GetterCase &c : cases) {
        SCOPED_TRACE(c.name);
        logsink::clear();
        EXPECT_EQ(c.call(nullptr, "k"), -1);
        EXPECT_TRUE(logsink::has(c.payload_null, logsink::kErr));
        EXPECT_EQ(c.call("k=1\n", nullptr), -1);
        EXPECT_TRUE(logsink::has(c.key_null, logsink::kErr));

        // The payload is checked before the key.
        logsink::clear();
        EXPECT_EQ(c.call(nullptr, nullptr), -1);
        EXPECT_TRUE(logsink::has(c.payload_null, logsink::kErr));
        EXPECT_EQ(logsink::lines().size(), 1u);

        // An absent value returns -1 like a refused argument, but it is logged as information, so
        // optional settings do not fill the log with errors.
        logsink::clear();
        EXPECT_EQ(c.call("other=1\n", "k"), -1);
        EXPECT_TRUE(logsink::has(c.absent, logsink::kInfo));
        EXPECT_EQ(logsink::count(logsink::kErr), 0);
    }
}

// ---- Flags --------------------------------------------------------------------------

struct FlagCase {
    const char *line;
    int status;
    int value;
};

// The whole unquoted value has to match, so truex fails, and neither 1, on nor yes stands for
// true.
TEST_F(TypedTest, TrueOrFalseIgnoresCase) {
    const FlagCase cases[] = {
        {"k=TRUE\n", 0, 1},  {"k=True\n", 0, 1},  {"k=true\n", 0, 1},   {"k=\"true\"\n", 0, 1},
        {"k=false\n", 0, 0}, {"k=FaLsE\n", 0, 0}, {"k=1\n", -1, 0},     {"k=on\n", -1, 0},
        {"k=\n", -1, 0},     {"k=yes\n", -1, 0},  {"k=truex\n", -1, 0},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(c.line);
        logsink::clear();
        // The 7 is neither flag value, so reading 0 after a failure proves that the output was
        // cleared. The status is needed to tell that 0 from a real false.
        int value = 7;
        EXPECT_EQ(zephyl_get_payload_true_or_false(c.line, "k", &value), c.status);
        EXPECT_EQ(value, c.value);
        if (c.status != 0) {
            // Only the start of the message is compared, since the rest quotes a different value
            // in each case; the full text is checked once after the loop.
            EXPECT_TRUE(logsink::contains(
                "Cannot get a true or false value from the zephyl payload - value \""));
        }
    }
    logsink::clear();
    zephyl_get_payload_true_or_false("k=on\n", "k", nullptr);
    EXPECT_TRUE(logsink::has(
        "Cannot get a true or false value from the zephyl payload - value \"on\" does not match",
        logsink::kErr));
}

// Only the full words count, in upper or lower case: y is refused, and so is true, which belongs
// to the other getter.
TEST_F(TypedTest, YesOrNoIgnoresCase) {
    const FlagCase cases[] = {
        {"k=yes\n", 0, 1}, {"k=YES\n", 0, 1},   {"k=No\n", 0, 0},
        {"k=no\n", 0, 0},  {"k=true\n", -1, 0}, {"k=\n", -1, 0},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(c.line);
        int value = 7;
        EXPECT_EQ(zephyl_get_payload_yes_or_no(c.line, "k", &value), c.status);
        EXPECT_EQ(value, c.value);
    }
    logsink::clear();
    EXPECT_EQ(zephyl_get_payload_yes_or_no("k=y\n", "k", nullptr), -1);
    EXPECT_TRUE(logsink::has(
        "Cannot get a yes or no value from the zephyl payload - value \"y\" does not match"));
    EXPECT_EQ(zephyl_get_payload_yes_or_no("k=Yes\n", "k", nullptr), 0);
}

// ---- Numbers -----------------------------------------------------------------------------

struct NumberCase {
    const char *line;
    int status;
    long long_value;
    int int_value;
};

// Leading zeros do not mean octal: 0042 is 42. Outer blanks are trimmed before the digits are
// checked, so " 7 " passes, while a sign, a letter, an inner blank or an empty value fails. A
// number too large for long gives LONG_MAX, and the int column is the long result narrowed to int;
// the table assumes a 64-bit long.
TEST_F(TypedTest, NumbersAreDecimalDigitsOnly) {
    const NumberCase cases[] = {
        {"k=0042\n", 0, 42, 42},
        {"k=0\n", 0, 0, 0},
        {"k= 7 \n", 0, 7, 7},
        {"k=2147483648\n", 0, 2147483648L, INT_MIN},
        {"k=12345678901234567890\n", 0, LONG_MAX, static_cast<int>(LONG_MAX)},
        {"k=-5\n", -1, 0, 0},
        {"k=+5\n", -1, 0, 0},
        {"k=12a\n", -1, 0, 0},
        {"k=\n", -1, 0, 0},
        {"k='1 2'\n", -1, 0, 0},
        {"k=0x10\n", -1, 0, 0},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.line);
        // No case expects 9, so an output left unwritten fails the comparison on success and
        // failure alike.
        long l = 9;
        int i = 9;
        EXPECT_EQ(zephyl_get_payload_long(c.line, "k", &l), c.status);
        EXPECT_EQ(l, c.long_value);
        EXPECT_EQ(zephyl_get_payload_int(c.line, "k", &i), c.status);
        EXPECT_EQ(i, c.int_value);
    }
}

TEST_F(TypedTest, NumberFailuresNameTheValue) {
    EXPECT_EQ(zephyl_get_payload_long("k='1 2'\n", "k", nullptr), -1);
    EXPECT_TRUE(
        logsink::has("Cannot get a long value from the zephyl payload - value \"1 2\" is "
                     "not digital",
                     logsink::kErr));
    EXPECT_EQ(zephyl_get_payload_int("k=-5\n", "k", nullptr), -1);
    EXPECT_TRUE(
        logsink::has("Cannot get an integer value from the zephyl payload - value \"-5\" "
                     "is not digital",
                     logsink::kErr));
    EXPECT_TRUE(logsink::has("Querying an integer value of the item \"k\"..."));
    EXPECT_TRUE(logsink::has("Releasing the value of key \"k\"..."));
}

// Without an output the status is the whole answer, which lets a caller check a value without
// storing it.
TEST_F(TypedTest, NullOutputOnlyValidates) {
    EXPECT_EQ(zephyl_get_payload_long("k=15\n", "k", nullptr), 0);
    EXPECT_EQ(zephyl_get_payload_int("k=15\n", "k", nullptr), 0);
    EXPECT_EQ(zephyl_get_payload_true_or_false("k=true\n", "k", nullptr), 0);
}

}  // namespace

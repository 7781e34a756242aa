// SPDX-License-Identifier: Apache-2.0
// payload_typed.cpp - payload values read as times, flags and numbers; times written.
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "internal.h"

namespace {

// The fields as read from the time text, before they become a broken-down time.
struct TimeFields {
    int year, month, day, hour, minute, second;
};

// Reads the time text as sscanf reads "%4d-%2d-%2d%c%2d:%2d:%2d%c" (all
// eight items), without the formatted-input machinery, which cost more than
// the rest of a time conversion.
class TimeTextReader {
  public:
    explicit TimeTextReader(const char *text) : at_(text) {}

    // "%Nd": white space skipped, then at most width characters of an
    // optional sign and decimal digits, at least one digit.
    bool number(int width, int &value) {
        while (*at_ == ' ' || (*at_ >= '\t' && *at_ <= '\r')) ++at_;
        bool negative = *at_ == '-';
        if (*at_ == '-' || *at_ == '+') {
            ++at_;
            --width;
        }
        int digits = 0;
        int read = 0;
        for (; digits < width && *at_ >= '0' && *at_ <= '9'; ++digits)
            read = read * 10 + (*at_++ - '0');
        value = negative ? -read : read;
        return digits > 0;
    }
    // A literal of the format: the very next character.
    bool literal(char expected) {
        if (*at_ != expected) return false;
        ++at_;
        return true;
    }
    // "%c": the next character, whatever it is.
    bool character(char &out) {
        if (*at_ == '\0') return false;
        out = *at_++;
        return true;
    }

  private:
    const char *at_;
};

bool parse_time_text(const char *text, TimeFields &f) {
    TimeTextReader in(text);
    char separator = 0;
    char zone = 0;
    return in.number(4, f.year) && in.literal('-') && in.number(2, f.month) && in.literal('-') &&
           in.number(2, f.day) && in.character(separator) && in.number(2, f.hour) &&
           in.literal(':') && in.number(2, f.minute) && in.literal(':') && in.number(2, f.second) &&
           in.character(zone) && separator == 'T' && zone == 'Z';
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1..12),
// by arithmetic: no time-zone lookup and no lock, unlike mktime or timegm,
// which both take the C library's time-zone lock on every call.
long long days_from_civil(long long year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long year_of_era = year - era * 400;
    int shifted_month = month > 2 ? month - 3 : month + 9;
    long long day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
    long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The UTC seconds of the fields, normalised the way the C library's calendar
// conversions do (32 January is 1 February, 24:00 the next day). A year up
// to 1900 counts as years since 1900.
time_t utc_seconds(const TimeFields &f) {
    long long year = f.year > 1900 ? f.year : 1900LL + f.year;
    int month = f.month > 0 ? f.month - 1 : 0;  // 0..98, whole years carried over
    year += month / 12;
    month %= 12;
    long long days = days_from_civil(year, month + 1, 1) + f.day - 1;
    return static_cast<time_t>(days * 86400 + f.hour * 3600LL + f.minute * 60LL + f.second);
}

// The broken-down UTC time of seconds: the inverse of days_from_civil.
struct CivilTime {
    long long year;
    int month, day, hour, minute, second;  // month 1..12
};

CivilTime civil_from_seconds(long long seconds) {
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long rest = seconds - days * 86400;
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long day_of_era = days - era * 146097;
    long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int shifted_month = static_cast<int>((5 * day_of_year + 2) / 153);
    CivilTime t;
    t.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    t.month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    t.year = year_of_era + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// The time text of seconds as "%Y-%m-%dT%H:%M:%SZ" writes it (the year
// unpadded); false where a broken-down time could not hold the year.
bool format_utc(time_t value, char *text, size_t size) {
    // Beyond this the day count below would overflow, and the year is far
    // outside what the broken-down time's int field can hold anyway.
    constexpr long long kSecondsLimit = 1LL << 56;
    long long seconds = static_cast<long long>(value);
    if (seconds > kSecondsLimit || seconds < -kSecondsLimit) return false;
    CivilTime t = civil_from_seconds(seconds);
    if (t.year - 1900 > INT_MAX || t.year - 1900 < INT_MIN) return false;
    int n = snprintf(text, size, "%lld-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The host zone's current standard offset from UTC, positive east of
// Greenwich. Only logged: the conversion itself never depends on the zone.
void log_zone_offset() {
    time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr) return;
    utc.tm_isdst = 0;
    time_t utc_as_local = mktime(&utc);
    if (utc_as_local == static_cast<time_t>(-1)) return;
    time_t offset = now - utc_as_local;
    inform("Current time is %li sec, current UTC time is %li, difference from UTC is %+li sec\n",
           static_cast<long>(now), static_cast<long>(utc_as_local), static_cast<long>(offset));
}

// Entry checks and the value lookup shared by the typed getters.
struct GetterMessages {
    const char *payload_null;
    const char *key_null;
    const char *query;  // %s: key
    const char *absent;
};

HeapText lookup_value(const char *payload, const char *key, const GetterMessages &m) {
    if (payload == nullptr) {
        error("%s", m.payload_null);
        return nullptr;
    }
    if (key == nullptr) {
        error("%s", m.key_null);
        return nullptr;
    }
    inform(m.query, key);
    HeapText value(zephyl_get_payload_value(payload, key));
    if (!value) inform("%s", m.absent);
    return value;
}

void release_value(HeapText &value, const char *key) {
    inform("Releasing the value of key \"%s\"...\n", key);
    value.reset();
}

struct FlagMessages {
    GetterMessages getter;
    const char *no_match;  // %s: value
    const char *yes_word;
    const char *no_word;
};

const FlagMessages kTrueOrFalse = {
    {"Cannot get a true or false value from the zephyl payload item - payload is NULL\n",
     "Cannot get a true or false value from the zephyl payload item - keyname is NULL\n",
     "Querying a true or false value of the item \"%s\"...\n",
     "Cannot get a true or false value from the zephyl payload\n"},
    "Cannot get a true or false value from the zephyl payload - value \"%s\" does not match\n",
    "true",
    "false",
};

const FlagMessages kYesOrNo = {
    {"Cannot get a yes or no value from the zephyl payload item - payload is NULL\n",
     "Cannot get a yes or no value from the zephyl payload item - keyname is NULL\n",
     "Querying a yes or no value of the item \"%s\"...\n",
     "Cannot get a yes or no value from the zephyl payload\n"},
    "Cannot get a yes or no value from the zephyl payload - value \"%s\" does not match\n",
    "yes",
    "no",
};

int get_flag(const char *payload, const char *key, int *out, const FlagMessages &m) {
    if (out != nullptr) *out = 0;
    HeapText value = lookup_value(payload, key, m.getter);
    if (!value) return -1;
    int flag;
    if (strcasecmp(value.get(), m.yes_word) == 0) {
        flag = 1;
    } else if (strcasecmp(value.get(), m.no_word) == 0) {
        flag = 0;
    } else {
        error(m.no_match, value.get());
        return -1;
    }
    if (out != nullptr) *out = flag;
    release_value(value, key);
    return 0;
}

struct NumberMessages {
    GetterMessages getter;
    const char *not_digital;  // %s: value
};

const NumberMessages kLong = {
    {"Cannot get a long value from the zephyl payload item - payload is NULL\n",
     "Cannot get a long value from the zephyl payload item - keyname is NULL\n",
     "Querying a long value of the item \"%s\"...\n",
     "Cannot get a long value from the zephyl payload\n"},
    "Cannot get a long value from the zephyl payload - value \"%s\" is not digital\n",
};

const NumberMessages kInt = {
    {"Cannot get an integer value from the zephyl payload item - payload is NULL\n",
     "Cannot get an integer value from the zephyl payload item - keyname is NULL\n",
     "Querying an integer value of the item \"%s\"...\n",
     "Cannot get an integer value from the zephyl payload\n"},
    "Cannot get an integer value from the zephyl payload - value \"%s\" is not digital\n",
};

bool all_digits(const char *text) {
    if (text[0] == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A number beyond long's range is held at LONG_MAX (strtol saturates).
int get_number(const char *payload, const char *key, long *out, const NumberMessages &m) {
    HeapText value = lookup_value(payload, key, m.getter);
    if (!value) return -1;
    int status = 0;
    if (!all_digits(value.get())) {
        error(m.not_digital, value.get());
        status = -1;
    } else if (out != nullptr) {
        *out = strtol(value.get(), nullptr, 10);
    }
    release_value(value, key);
    return status;
}

}  // namespace

extern "C" {

ZEPHYL_EXPORT int zephyl_get_time(const char *text, time_t *value) noexcept {
    if (value == nullptr) {
        error("Cannot get time from the supplied string - output storage is NULL\n");
        return -1;
    }
    *value = 0;
    if (text == nullptr) {
        error("Cannot get time from supplied string - string is NULL\n");
        return -1;
    }
    TimeFields fields;
    if (!parse_time_text(text, fields)) {
        inform("Cannot parse the payload time - it does not match the format string\n");
        return -1;
    }
    // The zone lookup behind this line costs a lock: only when it is logged.
    if (inform_enabled()) log_zone_offset();
    *value = utc_seconds(fields);
    inform("Local time of the ISO8601 string is: %li sec\n", static_cast<long>(*value));
    return 0;
}

ZEPHYL_EXPORT int zephyl_set_payload_time(char **payload, const char *key, time_t value) noexcept {
    if (payload == nullptr) {
        error("Cannot set time for the zephyl payload item - payload is NULL\n");
        return -1;
    }
    if (key == nullptr) {
        error("Cannot set time for the zephyl payload item - keyname is NULL\n");
        return -1;
    }
    inform("Updating time value for the payload item \"%s\"...\n", key);
    char text[64];
    if (!format_utc(value, text, sizeof text)) {
        error("Cannot convert the specified local time to the UTC time structure\n");
        return -1;
    }
    inform("Converting UTC time structure to the ISO 8601 string...\n");
    inform("Succeeded to create the ISO 8601 string: %s\n", text);
    if (zephyl_set_payload_value(payload, key, text) != 0) {
        error("Cannot set value into the zephyl payload\n");
        return -1;
    }
    return 0;
}

ZEPHYL_EXPORT int zephyl_get_payload_time(const char *payload, const char *key,
                                          time_t *value) noexcept {
    static const GetterMessages kMessages = {
        "Cannot get time from the zephyl payload item - payload is NULL\n",
        "Cannot get time from the zephyl payload item - keyname is NULL\n",
        "Querying time of the item \"%s\"...\n",
        "Cannot get a time value from the zephyl payload\n",
    };
    if (value != nullptr) *value = 0;
    HeapText text = lookup_value(payload, key, kMessages);
    if (!text) return -1;
    time_t seconds;
    int status = zephyl_get_time(text.get(), &seconds);
    if (status == 0 && value != nullptr) *value = seconds;
    release_value(text, key);
    return status;
}

ZEPHYL_EXPORT int zephyl_get_payload_true_or_false(const char *payload, const char *key,
                                                   int *value) noexcept {
    return get_flag(payload, key, value, kTrueOrFalse);
}

ZEPHYL_EXPORT int zephyl_get_payload_yes_or_no(const char *payload, const char *key,
                                               int *value) noexcept {
    return get_flag(payload, key, value, kYesOrNo);
}

ZEPHYL_EXPORT int zephyl_get_payload_long(const char *payload, const char *key,
                                          long *value) noexcept {
    if (value != nullptr) *value = 0;
    return get_number(payload, key, value, kLong);
}

ZEPHYL_EXPORT int zephyl_get_payload_int(const char *payload, const char *key,
                                         int *value) noexcept {
    if (value != nullptr) *value = 0;
    long number = 0;
    int status = get_number(payload, key, value != nullptr ? &number : nullptr, kInt);
    // Narrowed without a range check: the low 32 bits.
    if (status == 0 && value != nullptr) *value = static_cast<int>(number);
    return status;
}

}  // extern "C"

// payload_typed.cpp - payload values read as times, flags and numbers; times written.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "internal.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

constexpr char kTimeFormat[] = "%Y-%m-%dT%H:%M:%SZ";

// The fields as read from the time text, before they become a broken-down time.
struct TimeFields {
    int year, month, day, hour, minute, second;
};

bool parse_time_text(const char *text, TimeFields &f) {
    char separator = 0;
    char zone = 0;
    int items = sscanf(text, "%4d-%2d-%2d%c%2d:%2d:%2d%c", &f.year, &f.month, &f.day, &separator,
                       &f.hour, &f.minute, &f.second, &zone);
    return items == 8 && separator == 'T' && zone == 'Z';
}

// Local reading of the fields; daylight saving off so that it cancels out
// against the zone offset below.
time_t local_reading(const TimeFields &f) {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    fields.tm_year = f.year > 1900 ? f.year - 1900 : f.year;
    fields.tm_mon = f.month > 0 ? f.month - 1 : 0;
    fields.tm_mday = f.day;
    fields.tm_hour = f.hour;
    fields.tm_min = f.minute;
    fields.tm_sec = f.second;
    fields.tm_isdst = 0;
    return mktime(&fields);
}

// The host zone's current standard offset from UTC, positive east of Greenwich.
bool zone_offset(time_t &offset) {
    time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr) {
        error("Cannot convert current local time to the UTC time structure\n");
        return false;
    }
    utc.tm_isdst = 0;
    time_t utc_as_local = mktime(&utc);
    if (utc_as_local == static_cast<time_t>(-1)) {
        error("Cannot convert the time structure to the UTC calendar time\n");
        return false;
    }
    offset = now - utc_as_local;
    inform("Current time is %li sec, current UTC time is %li, difference from UTC is %+li sec\n",
           static_cast<long>(now), static_cast<long>(utc_as_local), static_cast<long>(offset));
    return true;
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
     "Quering a true or false value of the item \"%s\"...\n",
     "Cannot get a true or false value from the zephyl payload\n"},
    "Cannot get a true or false value from the zephyl payload - value \"%s\" does not match\n",
    "true",
    "false",
};

const FlagMessages kYesOrNo = {
    {"Cannot get a yes or no value from the zephyl payload item - payload is NULL\n",
     "Cannot get a yes or no value from the zephyl payload item - keyname is NULL\n",
     "Quering a yes or no value of the item \"%s\"...\n",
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
     "Quering an long value of the item \"%s\"...\n",
     "Cannot get a long value from the zephyl payload\n"},
    "Cannot get a long value from the zephyl payload - value \"%s\" is not digital\n",
};

const NumberMessages kInt = {
    {"Cannot get an integer value from the zephyl payload item - payload is NULL\n",
     "Cannot get an integer value from the zephyl payload item - keyname is NULL\n",
     "Quering an integer value of the item \"%s\"...\n",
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
    time_t local = local_reading(fields);
    time_t offset;
    if (!zone_offset(offset)) return -1;
    *value = local + offset;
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
    struct tm utc;
    if (gmtime_r(&value, &utc) == nullptr) {
        error("Cannot convert the specified local time to the UTC time structure\n");
        return -1;
    }
    inform("Converting UTC time structure to the ISO 8601 string...\n");
    char text[64];
    if (strftime(text, sizeof text, kTimeFormat, &utc) == 0) {
        error("Cannot convert the UTC time structure to the ISO 8601 string\n");
        return -1;
    }
    inform("Succeeded to create the ISO 8601 string: %s\n", text);
    if (zephyl_set_payload_value(payload, key, text) != 0) {
        error("Cannot set value into the zephyl payload\n");
        return -1;
    }
    return 0;
}

ZEPHYL_EXPORT int zephyl_get_payload_time(const char *payload, const char *key,
                                          time_t *value) noexcept {
    static const GetterMessages messages = {
        "Cannot get time from the zephyl payload item - payload is NULL\n",
        "Cannot get time from the zephyl payload item - keyname is NULL\n",
        "Quering time of the item \"%s\"...\n",
        "Cannot get a time value from the zephyl payload\n",
    };
    if (value != nullptr) *value = 0;
    HeapText text = lookup_value(payload, key, messages);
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

// SPDX-License-Identifier: Apache-2.0
// The typed getters, the time text and zephyl_set_payload_time. Input: key,
// NUL, time value bytes (also read as time text), NUL, payload text. A time
// written under a plain key must read back as the same seconds (under UTC).
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "fuzz_support.h"

namespace {

void read_typed(const char *payload, const char *key) {
    time_t seconds;
    int flag;
    long number;
    int small;
    zephyl_get_payload_time(payload, key, &seconds);
    zephyl_get_payload_time(payload, key, nullptr);
    zephyl_get_payload_true_or_false(payload, key, &flag);
    zephyl_get_payload_yes_or_no(payload, key, &flag);
    zephyl_get_payload_long(payload, key, &number);
    zephyl_get_payload_int(payload, key, &small);
    zephyl_get_payload_int(payload, key, nullptr);
}

// Years the reader maps back to themselves: above 1900 and four digits.
bool readable_year(time_t value) {
    struct tm utc;
    if (gmtime_r(&value, &utc) == nullptr) return false;
    long year = utc.tm_year + 1900L;
    return year > 1900 && year <= 9999;
}

void write_and_read_back(const fuzz::Parts &in) {
    time_t value = 0;
    memcpy(&value, in.part[1].data(), std::min(sizeof value, in.part[1].size()));
    char *buffer = in.present[2] ? fuzz::heap_copy(in.part[2]) : nullptr;
    const std::string &key = in.part[0];
    int rc = zephyl_set_payload_time(&buffer, key.c_str(), value);
    if (rc == 0 && fuzz::plain_key(key) && readable_year(value)) {
        time_t back = -1;
        if (zephyl_get_payload_time(buffer, key.c_str(), &back) != 0 || back != value)
            fuzz::fail("time written does not read back");
    }
    zephyl_free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TZ", "UTC", 1);
    tzset();
    fuzz::start_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Parts in = fuzz::split(data, size, 3);
    time_t seconds;
    zephyl_get_time(in.part[1].c_str(), &seconds);
    read_typed(in.part[2].c_str(), in.part[0].c_str());
    write_and_read_back(in);
    return 0;
}

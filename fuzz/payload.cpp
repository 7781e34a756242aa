// SPDX-License-Identifier: Apache-2.0
// The payload readers and zephyl_set_payload_value. Input: key, NUL, value,
// NUL, payload text (a missing value is a null value). A value set under a
// plain key must read back as it was given.
#include "fuzz_support.h"

namespace {

// A value that survives storing and reading unchanged: quoting keeps outer
// white space only when the value holds a space.
bool exact_value(const std::string &value) {
    if (value.find('\n') != std::string::npos) return false;
    if (value.empty() || value.find(' ') != std::string::npos) return true;
    return !fuzz::is_blank(value.front()) && !fuzz::is_blank(value.back());
}

void read_everything(const char *payload, const char *key, int index) {
    zephyl_free(zephyl_get_payload_value(payload, key));
    zephyl_free_values_array(zephyl_get_payload_values_array(payload, key));

    const char *line = zephyl_find_line(payload, key);
    size_t length = strlen(payload);
    if (line != nullptr &&
        (line < payload || line >= payload + length || (line != payload && line[-1] != '\n')))
        fuzz::fail("find_line did not return the start of a line");

    char *item_key = nullptr;
    char *item_value = nullptr;
    int rc = zephyl_get_payload_item(payload, index, &item_key, &item_value);
    if ((rc == 0) != (item_key != nullptr && item_value != nullptr))
        fuzz::fail("item outputs do not match the status");
    zephyl_free(item_key);
    zephyl_free(item_value);
}

// With the library quiet, readers search the key directly instead of
// scanning every line before it: the same value must come back.
void quiet_read_matches_scan(const char *payload, const char *key) {
    char *scanned = zephyl_get_payload_value(payload, key);
    set_zephyl_verbose_level(0);
    char *quiet = zephyl_get_payload_value(payload, key);
    set_zephyl_verbose_level(5);
    if ((scanned == nullptr) != (quiet == nullptr) ||
        (scanned != nullptr && strcmp(scanned, quiet) != 0))
        fuzz::fail("the quiet lookup found another line than the scan");
    zephyl_free(scanned);
    zephyl_free(quiet);
}

void set_and_read_back(const fuzz::Parts &in) {
    const std::string &key = in.part[0];
    const char *value = in.present[1] ? in.part[1].c_str() : nullptr;
    char *buffer = in.present[2] ? fuzz::heap_copy(in.part[2]) : nullptr;
    std::string before = buffer != nullptr ? buffer : "";

    int rc = zephyl_set_payload_value(&buffer, key.c_str(), value);
    std::string given = value != nullptr ? value : "";
    if (given.find('\n') != std::string::npos) {
        if (rc != -1 || (buffer != nullptr ? buffer : "") != before)
            fuzz::fail("a value with a line feed changed the payload");
    } else if (rc == 0 && fuzz::plain_key(key) && exact_value(given)) {
        char *back = zephyl_get_payload_value(buffer, key.c_str());
        if (back == nullptr || given != back) fuzz::fail("value set does not read back");
        zephyl_free(back);
    }
    zephyl_free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_library();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Parts in = fuzz::split(data, size, 3);
    const std::string payload = in.part[2];
    int index = static_cast<int>(in.part[1].size() % 8) - 1;
    read_everything(payload.c_str(), in.part[0].c_str(), index);
    quiet_read_matches_scan(payload.c_str(), in.part[0].c_str());
    set_and_read_back(in);
    return 0;
}

// SPDX-License-Identifier: Apache-2.0
// session_fields.cpp - one walk over the payload for the fields read on
// every protected request.
#include "session_fields.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "../agent.h"
#include "../text.h"
#include "exposure_text.h"

namespace {

enum class Field { kSubject, kNotBefore, kRenewUntil, kNotOnOrAfter, kUpdateFlag };

struct FieldKey {
    const char *key;
    size_t length;
    Field which;
};

constexpr FieldKey kFields[] = {
    {SESSION_SUBJECT_FIELD, sizeof SESSION_SUBJECT_FIELD - 1, Field::kSubject},
    {SESSION_CREATION_FIELD, sizeof SESSION_CREATION_FIELD - 1, Field::kNotBefore},
    {SESSION_EXPIRATION_FIELD, sizeof SESSION_EXPIRATION_FIELD - 1, Field::kRenewUntil},
    {SESSION_INACTIVITY_LIMIT_FIELD, sizeof SESSION_INACTIVITY_LIMIT_FIELD - 1,
     Field::kNotOnOrAfter},
    {VLAA_ZPH_UPDATE_FLAG, sizeof VLAA_ZPH_UPDATE_FLAG - 1, Field::kUpdateFlag},
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

// A time or a flag is short: longer values are decoded on the heap.
constexpr size_t kShortValue = 128;

// The index of the field named by the trimmed key part [begin, end), or -1.
int field_of(const char *begin, const char *end) {
    trim_blanks(&begin, &end);
    const size_t length = static_cast<size_t>(end - begin);
    for (int i = 0; i < kFieldCount; ++i) {
        if (kFields[i].length == length && std::memcmp(kFields[i].key, begin, length) == 0)
            return i;
    }
    return -1;
}

// The bytes that can begin one of the fields' keys: most lines of a large
// payload are attributes, passed over on their first byte, by one look-up.
struct FirstBytes {
    bool of[256];
};

constexpr FirstBytes field_first_bytes() {
    FirstBytes bytes{};
    for (const FieldKey &f : kFields) bytes.of[static_cast<unsigned char>(f.key[0])] = true;
    return bytes;
}

constexpr FirstBytes kFieldFirstBytes = field_first_bytes();

bool begins_a_field(char byte) { return kFieldFirstBytes.of[static_cast<unsigned char>(byte)]; }

// The field the line [line, line_end) is a line of, or -1; *equals is set
// to the line's '=' when it names one.
int field_of_line(const char *line, const char *line_end, const char **equals) {
    const char *first = line;
    while (first < line_end && is_white_space(*first)) ++first;
    if (first == line_end || !begins_a_field(*first)) return -1;
    *equals = static_cast<const char *>(std::memchr(line, '=', line_end - line));
    if (*equals == nullptr || *equals == line) return -1;
    return field_of(line, *equals);
}

SessionTime time_of(const char *text) {
    SessionTime t{0, false};
    t.readable = zephyl_get_time(text, &t.value) == 0;
    if (!t.readable) t.value = 0;
    return t;
}

void store(SessionFields *out, Field which, const char *value) {
    switch (which) {
        case Field::kNotBefore:
            out->not_before = time_of(value);
            break;
        case Field::kRenewUntil:
            out->renew_until = time_of(value);
            break;
        case Field::kNotOnOrAfter:
            out->not_on_or_after = time_of(value);
            break;
        case Field::kUpdateFlag:
            out->update_flag = strcasecmp(value, "true") == 0 || strcasecmp(value, "false") == 0;
            break;
        case Field::kSubject:  // kept as a span by read_session_fields
            break;
    }
}

// Decodes the value part [begin, end) as the library reads a value and stores it.
void store_value(SessionFields *out, Field which, const char *begin, const char *end) {
    const size_t length = static_cast<size_t>(end - begin);
    char local[kShortValue];
    char *copy = length < sizeof local ? local : static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) return;  // out of memory: the field stays unread
    std::memcpy(copy, begin, length);
    copy[length] = '\0';
    decode_value_in_place(copy, length);
    store(out, which, copy);
    if (copy != local) std::free(copy);
}

}  // namespace

void read_session_fields(const char *payload, SessionFields *out) noexcept {
    *out = SessionFields{{0, false}, {0, false}, {0, false}, false, nullptr, 0};
    if (payload == nullptr) return;
    bool seen[kFieldCount] = {};
    int left = kFieldCount;
    const char *end = payload + std::strlen(payload);
    for (const char *line = payload; line < end && left > 0;) {
        const auto *feed = static_cast<const char *>(std::memchr(line, '\n', end - line));
        const char *line_end = feed != nullptr ? feed : end;
        const char *equals = nullptr;
        const int index = field_of_line(line, line_end, &equals);
        // Only the first line of a key counts, as in the library's lookups.
        if (index >= 0 && !seen[index]) {
            seen[index] = true;
            --left;
            if (kFields[index].which == Field::kSubject) {
                out->subject = equals + 1;
                out->subject_length = static_cast<size_t>(line_end - (equals + 1));
            } else {
                store_value(out, kFields[index].which, equals + 1, line_end);
            }
        }
        line = line_end + 1;
    }
}

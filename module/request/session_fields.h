/* SPDX-License-Identifier: Apache-2.0 */
// session_fields.h - the payload fields the protected path reads on every
// request, found in one walk: the subject, the three times and the update flag.
#ifndef VLAA_REQUEST_SESSION_FIELDS_H
#define VLAA_REQUEST_SESSION_FIELDS_H

#include <cstddef>
#include <ctime>

// A time field: readable is false when the key is absent or its value is
// not a time the library reads (value 0 then).
struct SessionTime {
    time_t value;
    bool readable;
};

struct SessionFields {
    SessionTime not_before;
    SessionTime renew_until;
    SessionTime not_on_or_after;
    bool update_flag;  // the flag's key holds true or false, in any letter case
    // The subject's value as it stands in the payload (not yet trimmed,
    // unquoted or unescaped: decode_value_in_place does that), null when
    // there is no subject line.
    const char *subject;
    size_t subject_length;
};

// Reads the fields as the library's lookups read them (the first line of
// each key, the key trimmed, the value trimmed, unquoted and unescaped),
// walking the payload once. A null payload gives no field.
void read_session_fields(const char *payload, SessionFields *out) noexcept;

#endif  // VLAA_REQUEST_SESSION_FIELDS_H

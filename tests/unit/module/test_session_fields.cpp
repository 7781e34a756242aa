// SPDX-License-Identifier: Apache-2.0
// The one-walk reading of the session fields against the library's own
// lookups, which stay the reference for how a payload is read.
#include <gtest/gtest.h>

#include <string>

#include "module_fixture.h"
#include "request/exposure_text.h"
#include "request/session_fields.h"

namespace {

// What the library says, field by field, for the payload.
void expect_as_library(const std::string &payload) {
    SCOPED_TRACE(payload);
    SessionFields fields;
    read_session_fields(payload.c_str(), &fields);
    const struct {
        const char *key;
        SessionTime got;
    } times[] = {{SESSION_CREATION_FIELD, fields.not_before},
                 {SESSION_EXPIRATION_FIELD, fields.renew_until},
                 {SESSION_INACTIVITY_LIMIT_FIELD, fields.not_on_or_after}};
    for (const auto &t : times) {
        time_t value = 0;
        const bool readable = zephyl_get_payload_time(payload.c_str(), t.key, &value) == 0;
        EXPECT_EQ(t.got.readable, readable) << t.key;
        EXPECT_EQ(t.got.value, readable ? value : 0) << t.key;
    }
    EXPECT_EQ(fields.update_flag, zephyl_get_payload_true_or_false(
                                      payload.c_str(), VLAA_ZPH_UPDATE_FLAG, nullptr) == 0);
    char *subject = zephyl_get_payload_value(payload.c_str(), SESSION_SUBJECT_FIELD);
    ASSERT_EQ(fields.subject != nullptr, subject != nullptr);
    if (subject != nullptr) {
        std::string span(fields.subject, fields.subject_length);
        span.resize(decode_value_in_place(&span[0], span.size()));
        EXPECT_EQ(span, subject);
    }
    zephyl_free(subject);
}

TEST(SessionFields, ReadWhatTheLibraryReads) {
    const std::string long_blank(300, ' ');
    const std::string payloads[] = {
        "subject=alice\nnot-before=2026-01-02T03:04:05Z\nrenew-until=2027-01-02T03:04:05Z\n"
        "not-on-or-after=2027-01-01T00:00:00Z\nis.subsequent.request=TRUE\n",
        // Blanks around keys and values, quotes, escapes, CR line ends.
        "  not-before = '2026-01-02T03:04:05Z' \r\nrenew-until=\"2027-01-02T03:04:05Z\"\r\n",
        // The first line of a key counts; later ones do not.
        "not-before=bad\nnot-before=2026-01-02T03:04:05Z\nrenew-until=2027-01-02T03:04:05Z\n"
        "renew-until=bad\n",
        // Lines the grammar skips, keys that only begin or end like a field.
        "=not-before=2026-01-02T03:04:05Z\n   =x\nnot-befores=2026-01-02T03:04:05Z\n"
        "xnot-before=2026-01-02T03:04:05Z\nnot-before\nnot-before=2026-01-03T03:04:05Z",
        "is.subsequent.request=false\n",
        "is.subsequent.request=yes\n",
        "is.subsequent.request.more=TRUE\n",
        "is.subsequent.request='True'\n",
        "renew-until=2027-1-2T3:4:5Z\nnot-on-or-after=\n",
        "renew-until=2027-01-02T03:04:05.5Z\nnot-on-or-after=2027-01-02 03:04:05Z\n",
        // A value longer than the short buffer.
        "not-on-or-after='" + long_blank + "2027-01-02T03:04:05Z'\n",
        "",
        "\n\n\n",
        // The subject: blanks, quotes, escapes, an empty value, a line
        // without '=', the first of two, look-alike keys.
        "  subject = ' alice ' \r\n",
        "subject=it\\'s\nsubject=bob\n",
        "subject=\n",
        "subject\nsubjects=x\nsubject=carol",
        "xsubject=dave\n",
    };
    for (const std::string &payload : payloads) expect_as_library(payload);
}

TEST(SessionFields, NoPayloadGivesNoField) {
    SessionFields fields;
    read_session_fields(nullptr, &fields);
    EXPECT_FALSE(fields.not_before.readable);
    EXPECT_FALSE(fields.renew_until.readable);
    EXPECT_FALSE(fields.not_on_or_after.readable);
    EXPECT_FALSE(fields.update_flag);
    EXPECT_EQ(fields.subject, nullptr);
}

}  // namespace

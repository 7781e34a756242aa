/* SPDX-License-Identifier: Apache-2.0 */
// The realistic session token the library tests and the benchmarks work
// on: a payload of about 300 bytes as the identity server issues it, and
// the password and salt of its keys.
#ifndef VL_TEST_SESSION_SAMPLE_H
#define VL_TEST_SESSION_SAMPLE_H

#include <string>

namespace sample {

inline const std::string &session_payload() {
    static const std::string text =
        "subject=jdoe\n"
        "vl_attribute_list=mail,givenName,sn,memberOf\n"
        "mail=john.doe@example.com\n"
        "givenName=John\n"
        "sn=Doe\n"
        "memberOf=cn=staff,ou=groups,dc=example,dc=com\n"
        "not-before=2026-12-18T10:00:00Z\n"
        "renew-until=2026-12-18T12:00:00Z\n"
        "not-on-or-after=2026-12-18T18:00:00Z\n"
        "authnContext=urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport\n";
    return text;
}

// An instance keeps a pointer to its salt, so this one lives for the run.
inline constexpr unsigned char kSalt[8] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xbd, 0x62};
inline constexpr char kPasswordText[] = "correct horse battery";
inline constexpr char kPasswordBase64[] = "Y29ycmVjdCBob3JzZSBiYXR0ZXJ5";  // of kPasswordText

}  // namespace sample

#endif

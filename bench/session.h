// The session token every benchmark works on.
#ifndef VL_BENCH_SESSION_H
#define VL_BENCH_SESSION_H

#include <string>

namespace bench {

// A realistic payload of about 300 bytes, as the identity server issues it.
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

constexpr unsigned char kSalt[8] = {0x5a, 0x17, 0xc3, 0x08, 0x9e, 0x41, 0xbd, 0x62};
constexpr char kPasswordBase64[] = "Y29ycmVjdCBob3JzZSBiYXR0ZXJ5";
constexpr char kPassword[] = "correct horse battery";
constexpr int kIterations = 1000;
constexpr int kLevel = 9;  // the instance's default compression level

}  // namespace bench

#endif

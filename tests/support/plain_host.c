/* SPDX-License-Identifier: Apache-2.0 */
/* plain_host.c - a plain C program on libzephyl alone: no Apache, no log
 * function of its own, so the library's lines reach standard error.
 *   plain_host PASSWORD_B64 TOKEN   decodes the token, prints subject=...
 *   plain_host --release-null       one error line from the library */
#include <stdio.h>
#include <string.h>
#include <zephyl.h>

static int decode(const char *password_b64, const char *text) {
    zephyl_instance *handle = zephyl_create_instance();
    if (handle == NULL) return 1;
    zephyl_tokendata token;
    memset(&token, 0, sizeof token);
    int status = set_zephyl_password(handle, password_b64);
    if (status == 0) status = zephyl_decode(handle, text, &token, NULL, NULL, NULL);
    if (status == 0) {
        char *subject = zephyl_get_payload_value(token.payload, "subject");
        printf("subject=%s\n", subject != NULL ? subject : "");
        zephyl_free(subject);
    }
    zephyl_free_tokendata(&token);
    zephyl_release_instance(handle);
    return status == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (zephyl_initialize() != 0) return 1;
    if (argc == 2 && strcmp(argv[1], "--release-null") == 0)
        return zephyl_release_instance(NULL) == -1 ? 0 : 1;
    if (argc != 3) {
        fprintf(stderr, "usage: plain_host PASSWORD_B64 TOKEN | --release-null\n");
        return 2;
    }
    return decode(argv[1], argv[2]);
}

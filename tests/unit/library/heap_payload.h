/* SPDX-License-Identifier: Apache-2.0 */
// A heap payload buffer as zephyl_set_payload_value wants it: the setter
// frees and replaces the buffer, so it must come from malloc.
#ifndef VL_TEST_HEAP_PAYLOAD_H
#define VL_TEST_HEAP_PAYLOAD_H

#include <cstdlib>
#include <cstring>
#include <string>

struct HeapPayload {
    char *text = nullptr;
    explicit HeapPayload(const char *initial = nullptr) {
        if (initial != nullptr) text = strdup(initial);
    }
    HeapPayload(const HeapPayload &) = delete;
    HeapPayload &operator=(const HeapPayload &) = delete;
    ~HeapPayload() { free(text); }
    std::string str() const { return text != nullptr ? text : "<null>"; }
};

#endif  // VL_TEST_HEAP_PAYLOAD_H

/* SPDX-License-Identifier: Apache-2.0 */
// Bytes written as hexadecimal text in the tests' vectors.
#ifndef VL_TEST_HEX_H
#define VL_TEST_HEX_H

#include <string>
#include <vector>

inline std::vector<unsigned char> from_hex(const std::string &hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

#endif

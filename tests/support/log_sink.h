/* SPDX-License-Identifier: Apache-2.0 */
// Records what the library and the module write to the host log, so tests
// can assert the exact messages. Both resolve ap_log_error_ against the
// definition in log_sink.cpp.
#ifndef VL_TEST_LOG_SINK_H
#define VL_TEST_LOG_SINK_H

#include <string>
#include <vector>

namespace logsink {

// Apache's levels as the library and the module pass them (without APLOG_NOERRNO).
enum Level { kEmerg = 0, kAlert = 1, kCrit = 2, kErr = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

struct Line {
    int level;
    std::string text;
};

std::vector<Line> lines();  // copy, in order
void clear();
// True when some line has exactly this text (and this level, if given).
bool has(const std::string &text, int level = -1);
// True when some line contains the fragment.
bool contains(const std::string &fragment);
// Number of lines at the given level.
int count(int level);

}  // namespace logsink

#endif

// A twin of the injection seam for in-process tests of the engine thread:
// every SendInput call is kept (with the time it was made) instead of sent.
#ifndef KESTRIN_TESTS_SENT_INPUT_TWIN_H
#define KESTRIN_TESTS_SENT_INPUT_TWIN_H

#include <windows.h>
#include <string>
#include <vector>

namespace inject_test {

struct SentCall {
    DWORD time;                     // timeGetTime of the call
    std::vector<INPUT> inputs;
};

std::vector<SentCall> SentCalls();
void ClearSentCalls();
// "+Shift +A | -A" style: events of one call joined by spaces, calls by " | ".
std::string DescribeCalls(const std::vector<SentCall>& calls);
std::string DescribeInput(const INPUT& in);

}  // namespace inject_test

#endif

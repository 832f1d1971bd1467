#pragma once
// How the programs refuse what they are given, for the end-to-end tests of each.
#include "harness/SimProcess.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Arguments a program refuses, and what its one line of refusal says.
struct RefusalCase
{
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

// Exit `status`, nothing on standard output and one line on standard error that says `says`.
inline void ExpectRefusal(const ProcessOutcome& run, int status, const std::string& says)
{
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

// OrvSockStop from every state of a session, each in a process of its own: it returns within
// 200 ms, measured on the host's thread, and once it has begun the server sees no more
// traffic, the host window no more notifications, and the user's claim is free when it returns.

#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "ExportsFixture.h"
#include "StopChild.h"
#include "StopStates.h"
#include "platform/SilentNameServer.h"

namespace
{
class StopFromState : public testing::TestWithParam<StopStateInfo>
{
};

std::string StateName(const testing::TestParamInfo<StopStateInfo>& info)
{
    return info.param.name;
}
} // namespace

TEST_P(StopFromState, ReturnsWithin200MsAndNothingFollows)
{
    const std::string name = GetParam().name;
    std::string why;
    if (GetParam().state == StopState::ResolverHangs && !platform::SilentNameServer::Possible(&why))
        GTEST_SKIP() << "no resolver that never answers here: " << why;
    const ChildResult child = RunChild("StopChild.DISABLED_FromState", {"--state=" + name}, kChildLimitMs);
    EXPECT_NE(child.code, -1) << "killed after " << kChildLimitMs
                              << " ms (times the Wine scale): the stop from " << name
                              << " hung; its last lines are above";
    EXPECT_EQ(child.code, 0) << "the child's failures are above";
    EXPECT_EQ(child.reports, "");
}

INSTANTIATE_TEST_SUITE_P(AllStates, StopFromState, testing::ValuesIn(AllStopStates()), StateName);

TEST(StopChild, DISABLED_FromState)
{
    StopState state;
    ASSERT_TRUE(StopStateByName(ChildArgument("state"), &state)) << ChildArgument("state");
    StopRunOptions options;
    options.userId = UniqueUserId(kStopIdBase, 1);
    const StopOutcome out = RunStop(state, options, ChildProgress);
    if (!out.skipped.empty()) GTEST_SKIP() << out.skipped;
    ASSERT_TRUE(out.reached) << "the session did not get into the state: " << out.failure;
    EXPECT_LE(out.stopMs, kStopBoundMs) << "OrvSockStop took " << out.stopMs << " ms";
    for (const std::string& problem : out.problems)
        ADD_FAILURE() << problem;
}

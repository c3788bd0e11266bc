#include "bridge/WorkerResult.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
class WorkerResultTest : public ::testing::Test
{
protected:
    // Work that takes a while, so that the message thread gets there first.
    void startSlow (int value)
    {
        result.start (
            pool,
            [value]
            {
                juce::Thread::sleep (50);
                return value;
            },
            [this] (int got)
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                finished.push_back (got);
            },
            alive);
    }

    juce::ThreadPool pool{2};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    WorkerResult<int> result;
    std::vector<int> finished;
};

TEST_F (WorkerResultTest, TheFinishRunsOnceOnTheMessageThreadWhenTheWorkEnds)
{
    startSlow (7);
    EXPECT_TRUE (result.isPending());
    EXPECT_TRUE (finished.empty()) << "the start returns before the work ends";
    ASSERT_TRUE (test::pumpUntil ([this] { return ! finished.empty(); }, 5000));
    test::pumpFor (100);
    EXPECT_EQ (finished, std::vector<int>{7});
    EXPECT_FALSE (result.isPending());
}

// A quit takes the result at once; the message the worker posted then does nothing, and a second
// start waits for the first, so that results never overlap or come out of order.
TEST_F (WorkerResultTest, FinishNowWaitsAndTheLaterMessageDoesNothing)
{
    startSlow (1);
    result.finishNow();
    EXPECT_EQ (finished, std::vector<int>{1});
    startSlow (2);
    startSlow (3);
    EXPECT_EQ (finished, (std::vector<int>{1, 2}));
    ASSERT_TRUE (test::pumpUntil ([this] { return finished.size() == 3; }, 5000));
    test::pumpFor (100);
    EXPECT_EQ (finished, (std::vector<int>{1, 2, 3}));
}

TEST_F (WorkerResultTest, NothingIsFinishedOnceTheOwnerIsGone)
{
    startSlow (1);
    *alive = false;
    result.waitForWork();
    test::pumpFor (100);
    EXPECT_TRUE (finished.empty());
}
} // namespace
} // namespace vesk

// The thread class as the sensor uses it: a loop polling the running flag, stop and wait,
// and a restart after the loop ended by itself; the signals our threads start with blocked.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "ofAppRunner.h"
#include "ofThread.h"

namespace {

class CountingThread : public ofThread {
public:
    ~CountingThread() override { waitForThread(); }
    std::atomic<int> passes{0};
    std::atomic<int> endAfter{-1}; // the loop ends by itself after this many passes
    std::atomic<int> runs{0};

protected:
    void threadedFunction() override {
        runs.fetch_add(1);
        while (isThreadRunning()) {
            const int n = passes.fetch_add(1) + 1;
            if (endAfter.load() >= 0 && n >= endAfter.load()) return;
            std::this_thread::yield();
        }
    }
};

TEST(ThreadTest, StopAndWaitEndTheLoop) {
    CountingThread t;
    t.startThread();
    EXPECT_TRUE(t.isThreadRunning());
    while (t.passes.load() == 0)
        std::this_thread::yield();
    t.stopThread();
    t.waitForThread();
    EXPECT_FALSE(t.isThreadRunning());
    const int passes = t.passes.load();
    std::this_thread::yield();
    EXPECT_EQ(t.passes.load(), passes); // nothing runs after the join
}

TEST(ThreadTest, ALoopThatEndsByItselfClearsTheFlagAndCanStartAgain) {
    CountingThread t;
    t.endAfter = 3;
    t.startThread();
    while (t.isThreadRunning())
        std::this_thread::yield();
    EXPECT_EQ(t.passes.load(), 3);

    t.endAfter = -1;
    t.startThread(); // reaps the finished thread, starts a new one
    EXPECT_TRUE(t.isThreadRunning());
    while (t.passes.load() <= 3)
        std::this_thread::yield();
    t.waitForThread();
    EXPECT_EQ(t.runs.load(), 2);
}

TEST(ThreadTest, StartWhileRunningIsIgnored) {
    CountingThread t;
    t.startThread();
    t.startThread();
    t.waitForThread();
    EXPECT_EQ(t.runs.load(), 1);
}

// Threads of our own start with the runner's signals blocked, so that those land on the main
// thread; the thread that started them gets back the mask it had, a block of its own included.
TEST(CaughtSignalsBlocked, ThreadsStartedMeanwhileKeepThemAndTheStarterGetsItsMaskBack) {
    sigset_t own, before;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &own, &before), 0);
    sigset_t inThread, after;
    sigemptyset(&inThread);
    {
        const ofCaughtSignalsBlocked blocked;
        std::thread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &inThread); }).join();
    }
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int sig : ofCaughtSignals()) {
        EXPECT_EQ(sigismember(&inThread, sig), 1) << sig;
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    }
    EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}

} // namespace

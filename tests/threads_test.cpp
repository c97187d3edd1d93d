// The platform layer under the playback engine: threads, manual-reset signals and the lock. Each
// test makes the other thread's progress visible through signals, so no result depends on timing.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "support/PlaybackFakes.h"
#include "vesk/Graphics/Source/Threads.h"

namespace vorlin::test {
namespace {

using vesk::platform::Lock;
using vesk::platform::LockGuard;
using vesk::platform::Semaphore;
using vesk::platform::Signal;
using vesk::platform::Thread;

// A procedure that reports its start, waits to be let go and reports its end.
struct Gate {
    Signal started{false};
    Signal release{false};
    Signal done{false};
    int tag = 0;

    static void Run(void* argument) {
        auto* gate = static_cast<Gate*>(argument);
        gate->tag = ThreadTag();
        gate->started.Set();
        gate->release.Wait();
        gate->done.Set();
    }
};

TEST(ThreadsTest, ThreadRunsTheProcedureAndReportsItsEnd) {
    Gate gate;
    std::unique_ptr<Thread> thread = Thread::Start(&Gate::Run, &gate);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(gate.started.Wait(kPatience));
    EXPECT_FALSE(thread->HasEnded()) << "the procedure is still waiting";
    gate.release.Set();
    thread->Wait();
    EXPECT_TRUE(thread->HasEnded());
    EXPECT_NE(gate.tag, ThreadTag()) << "ran on the caller's thread";
    thread->Wait();  // waiting again returns at once
}

// Releasing the handle of a running thread does not wait for it, and the thread runs on.
TEST(ThreadsTest, ReleasingAHandleLeavesTheThreadRunning) {
    Gate gate;
    std::unique_ptr<Thread> thread = Thread::Start(&Gate::Run, &gate);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(gate.started.Wait(kPatience));
    thread.reset();
    gate.release.Set();
    EXPECT_TRUE(gate.done.Wait(kPatience));
}

TEST(ThreadsTest, SignalIsManualReset) {
    Signal clear(false);
    EXPECT_FALSE(clear.Wait(0));
    EXPECT_FALSE(clear.Wait(1));
    clear.Set();
    // Once set it stays set for every wait.
    EXPECT_TRUE(clear.Wait(0));
    EXPECT_TRUE(clear.Wait(0));
    clear.Wait();
    clear.Set();
    EXPECT_TRUE(clear.Wait(0));

    Signal set(true);
    EXPECT_TRUE(set.Wait(0));
    set.Wait();
}

// A set from another thread releases both kinds of wait.
TEST(ThreadsTest, SignalReleasesAWaitOnAnotherThread) {
    struct Relay {
        Signal ping{false};
        Signal pong{false};
        static void Run(void* argument) {
            auto* relay = static_cast<Relay*>(argument);
            relay->ping.Wait();
            relay->pong.Set();
        }
    } relay;
    std::unique_ptr<Thread> thread = Thread::Start(&Relay::Run, &relay);
    ASSERT_NE(thread, nullptr);
    relay.ping.Set();
    EXPECT_TRUE(relay.pong.Wait(kPatience));
    thread->Wait();
}

// Two threads adding under the lock lose no update (and the thread sanitizer sees no race).
TEST(ThreadsTest, LockExcludesOtherThreads) {
    struct Shared {
        Lock lock;
        int total = 0;
        static void Run(void* argument) {
            auto* shared = static_cast<Shared*>(argument);
            for (int i = 0; i < 20000; ++i) {
                LockGuard guard(shared->lock);
                ++shared->total;
            }
        }
    } shared;
    std::unique_ptr<Thread> first = Thread::Start(&Shared::Run, &shared);
    std::unique_ptr<Thread> second = Thread::Start(&Shared::Run, &shared);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->Wait();
    second->Wait();
    EXPECT_EQ(shared.total, 40000);
}

// Units released before the consumers wait and while they wait are all taken, none twice: three
// consumers of three units each all finish once nine units have been released in two batches.
TEST(ThreadsTest, SemaphoreHandsOutEveryUnit) {
    struct Shared {
        Semaphore units;
        Lock lock;
        int taken = 0;
        static void Run(void* argument) {
            auto* shared = static_cast<Shared*>(argument);
            for (int i = 0; i < 3; ++i) {
                shared->units.Acquire();
                LockGuard guard(shared->lock);
                ++shared->taken;
            }
        }
    } shared;
    shared.units.Release(2);
    std::unique_ptr<Thread> threads[3];
    for (auto& thread : threads) {
        thread = Thread::Start(&Shared::Run, &shared);
        ASSERT_NE(thread, nullptr);
    }
    shared.units.Release(7);
    for (auto& thread : threads) {
        thread->Wait();
    }
    EXPECT_EQ(shared.taken, 9);
}

TEST(ThreadsTest, ProcessorCountIsAtLeastOne) {
    EXPECT_GE(vesk::platform::ProcessorCount(), 1u);
}

}  // namespace
}  // namespace vorlin::test

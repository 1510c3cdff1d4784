// The named shared-memory semaphore: counts and limits, the time-out, and a second process that joins
// the same name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>

#include "device/semaphore.h"
#include "platform/ipc/named.h"
#include "platform/headless/headless.h"

namespace {

// A name of our own per test run, so that parallel runs do not meet.
std::string UniqueName(const char* base) { return std::string(base) + std::to_string(getpid() % 100000); }

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
};

TEST_F(SemaphoreTest, TakeAndGiveBackWithinTheMaximum) {
  std::string name = UniqueName("disp");
  SharedSemaphore* s = SemCreate(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SemWait(s, kSemInfinite), 0u);
  EXPECT_EQ(s->state->count, 0);
  int32_t previous = -1;
  EXPECT_TRUE(SemRelease(s, 1, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(s->state->count, 1);
  // Past the maximum: refused, count unchanged.
  EXPECT_FALSE(SemRelease(s, 1, &previous));
  EXPECT_EQ(SemLastError(), kErrorInvalidParameter);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(s->state->count, 1);
  EXPECT_FALSE(SemRelease(s, -1, nullptr));
  EXPECT_EQ(s->state->count, 1);
  SemClose(s);
}

TEST_F(SemaphoreTest, InvalidParametersMakeNone) {
  struct Case {
    int32_t initial, maximum;
    const char* name;
  };
  const Case cases[] = {{2, 1, "x"}, {0, 0, "x"}, {-1, 1, "x"}, {0, -3, "x"}, {1, 1, "seventeen_chars_x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(SemCreate(c.initial, c.maximum, c.name), nullptr) << c.initial << " " << c.maximum << " " << c.name;
    EXPECT_EQ(SemLastError(), kErrorInvalidParameter);
  }
  SharedSemaphore* sixteen = SemCreate(1, 1, "sixteen_chars_xx");
  EXPECT_NE(sixteen, nullptr);
  SemClose(sixteen);
}

TEST_F(SemaphoreTest, TimeOutReturns258AfterAboutTheTime) {
  SharedSemaphore* s = SemCreate(0, 1, nullptr);
  ASSERT_NE(s, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SemWait(s, 10), kSemWaitTimeout);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 9.5);
  EXPECT_LT(ms, 500.0);
  EXPECT_EQ(s->state->waiters, 0);  // the waiter that gave up is no longer counted
  SemClose(s);
}

TEST_F(SemaphoreTest, ObjectsAreOwnerOnlyAndGoWithTheLastHolder) {
  std::string name = UniqueName("perm");
  std::string path = "/dev/shm/VRK_MSECT_MMF_" + name;
  SharedSemaphore* a = SemCreate(1, 1, name.c_str());
  ASSERT_NE(a, nullptr);
  SharedSemaphore* b = SemCreate(1, 1, name.c_str());  // the same process may join twice
  ASSERT_NE(b, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stat(("/dev/shm/VRK_MSECT_EVT_" + name).c_str(), &st), 0);
  SemClose(a);
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  SemClose(b);
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

// A program killed while holding the unit must not leave the next one waiting for ever.
TEST_F(SemaphoreTest, StateLeftByADeadProcessStartsAfresh) {
  std::string name = UniqueName("dead");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedSemaphore* c = SemCreate(1, 1, name.c_str());
    _exit(c && SemWait(c, 0) == 0 ? 0 : 1);  // dies holding it, without closing
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SharedSemaphore* s = SemCreate(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state->count, 1);
  EXPECT_EQ(SemWait(s, 10), 0u);
  SemClose(s);
}

// A copy killed while it holds the unit, with another copy still attached and waiting: the waiter
// takes the unit back from the dead instead of waiting for ever (as two programs, or two test
// programs, running side by side do every frame).
TEST_F(SemaphoreTest, AHolderKilledWhileOthersWaitGivesItsUnitBack) {
  std::string name = UniqueName("kill");
  SharedSemaphore* s = SemCreate(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedSemaphore* c = SemCreate(1, 1, name.c_str());
    char taken = c && SemWait(c, 0) == 0 ? 'T' : 'F';
    if (write(ready[1], &taken, 1) != 1) _exit(2);
    pause();  // holds the unit until killed
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'T');
  EXPECT_EQ(SemWait(s, 50), kSemWaitTimeout) << "the child holds the unit";
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SemWait(s, 10000), 0u) << "the dead child's unit did not come back";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(SemRelease(s, 1, nullptr));
  EXPECT_EQ(s->state->count, 1);
  close(ready[0]);
  close(ready[1]);
  SemClose(s);
}

// A copy killed in the instant after it took the spin lock, before it could write anything else down
// (the last taker on record is still a live process): the others take the lock over from the dead
// holder instead of spinning for ever.
TEST_F(SemaphoreTest, ACopyKilledHoldingTheSpinLockDoesNotStopTheOthers) {
  std::string name = UniqueName("spin");
  SharedSemaphore* s = SemCreate(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->holders, nullptr);
  ASSERT_EQ(SemWait(s, 0), 0u);
  ASSERT_TRUE(SemRelease(s, 1, nullptr));  // this live process is the last taker on record
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lock word as a taker leaves it: its own id, exchanged in, and nothing else.
    int32_t free_word = 0;
    std::atomic_ref<int32_t>(s->state->spinLock).compare_exchange_strong(free_word, static_cast<int32_t>(getpid()));
    _exit(free_word == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(s->state->spinLock, child);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SemWait(s, 10000), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(SemRelease(s, 1, nullptr));
  EXPECT_EQ(s->state->spinLock, 0);
  SemClose(s);
}

// A copy killed while it waits on the event (a program killed between frames, as the kill tests do)
// must leave the event working for everyone else: the next set returns and the next waiter is woken.
// A process-shared condition variable does not survive this: its next signal waits for ever for the
// dead waiter to leave, under the semaphore's spin lock, and every copy on the machine stops.
TEST_F(SemaphoreTest, AWaiterKilledOnTheEventLeavesItWorkingForTheOthers) {
  const std::string name = "VRK_MSECT_EVT_" + UniqueName("killwait");
  platform::NamedEvent* event = platform::CreateNamedEvent(name.c_str());
  ASSERT_NE(event, nullptr);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      platform::NamedEvent* e = platform::CreateNamedEvent(name.c_str());
      if (write(ready[1], "w", 1) != 1) _exit(2);
      platform::WaitNamedEvent(e, platform::kWaitInfinite);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    usleep(20000);  // into its wait
    kill(waiter, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    close(ready[0]);
    close(ready[1]);
    // The set runs in a child of its own, so that one that never returns fails the test, not hangs it.
    const pid_t setter = fork();
    ASSERT_GE(setter, 0);
    if (setter == 0) {
      platform::NamedEvent* e = platform::CreateNamedEvent(name.c_str());
      platform::SetNamedEvent(e);
      _exit(0);
    }
    bool returned = false;
    for (int i = 0; i < 500 && !returned; ++i) {
      returned = waitpid(setter, &status, WNOHANG) == setter;
      if (!returned) usleep(10000);
    }
    if (!returned) {
      kill(setter, SIGKILL);
      waitpid(setter, &status, 0);
    }
    ASSERT_TRUE(returned) << "setting the event blocked after a waiter was killed on it";
    EXPECT_EQ(platform::WaitNamedEvent(event, 2000), platform::WaitResult::Signalled);
  }
  platform::CloseNamedEvent(event);
}

TEST_F(SemaphoreTest, ObjectOpenToOthersIsRefused) {
  std::string name = UniqueName("open");
  std::string path = "/dev/shm/VRK_MSECT_MMF_" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  chmod(path.c_str(), 0666);
  EXPECT_EQ(SemCreate(1, 1, name.c_str()), nullptr);
  unlink(path.c_str());
}

// A child process joins with other counts; it sees the parent's count and maximum, takes the unit the
// parent left and wakes the parent, which was waiting on the shared count.
TEST_F(SemaphoreTest, SecondProcessAttachesToTheSameState) {
  std::string name = UniqueName("d");
  SharedSemaphore* s = SemCreate(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SemWait(s, kSemInfinite), 0u);  // count 0 now
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedSemaphore* c = SemCreate(0, 5, name.c_str());
    int code = 0;
    if (!c) code = 10;
    else if (c->state->maximum != 1) code = 11;
    else if (c->state->count != 0) code = 12;
    else if (SemWait(c, 10) != kSemWaitTimeout) code = 13;  // nothing to take yet
    else if (!SemRelease(c, 1, nullptr)) code = 14;         // lets the parent's wait below through
    else if (SemRelease(c, 1, nullptr)) code = 15;          // the parent's maximum holds
    SemClose(c);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(s->state->count, 1);
  EXPECT_EQ(SemWait(s, 1000), 0u);
  SemClose(s);
}

TEST_F(SemaphoreTest, ReleaseWakesAWaiterInAnotherProcess) {
  std::string name = UniqueName("w");
  SharedSemaphore* s = SemCreate(0, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedSemaphore* c = SemCreate(1, 1, name.c_str());
    _exit(c && SemWait(c, 5000) == 0 ? 0 : 1);
  }
  // Give the child time to go to sleep on the event, then release it.
  for (int i = 0; i < 500 && s->state->waiters == 0; ++i) usleep(1000);
  EXPECT_EQ(s->state->waiters, 1);
  EXPECT_TRUE(SemRelease(s, 1, nullptr));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(s->state->count, 0);
  SemClose(s);
}

}  // namespace

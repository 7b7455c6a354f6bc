// The host's write loop: every byte arrives, in order, while a timer's
// signal keeps interrupting the writes (some then write only part, some
// nothing), and a reader that went away is a failure that says why.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "write_all.h"

namespace {

using vantlow::host::WriteAll;

void CountTick(int) {}

// A repeating SIGALRM whose handler lets interrupted calls fail with EINTR
// (no SA_RESTART), put back as it was when the object goes.
class TickingTimer {
public:
  explicit TickingTimer(long microseconds) {
    struct sigaction tick {};
    tick.sa_handler = &CountTick;
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, &saved_);
    itimerval every{{0, microseconds}, {0, microseconds}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~TickingTimer() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
  }

private:
  struct sigaction saved_ {};
};

TEST(WriteAll, EveryByteArrivesInOrderThroughInterruptedWrites) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Far more than a pipe holds, read slowly, so that writes block and the
  // timer interrupts them part way.
  std::string text(8 << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
  });
  bool written;
  {
    TickingTimer timer(200);
    written = WriteAll(fds[1], text);
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text) << "the bytes arrived changed or out of order";
}

TEST(WriteAll, AReaderThatWentAwayIsAFailureWithItsReason) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  errno = 0;
  const bool written = WriteAll(fds[1], "lost");
  const int error = errno;
  signal(SIGPIPE, previous);
  close(fds[1]);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EPIPE);
}

} // namespace

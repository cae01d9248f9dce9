// A test program that never ends: its main thread joins a worker that waits for a signal nobody sends.
// check_hang_cut.sh runs it through scripts/wine-run.sh, which must end it within its time limit and
// report the test's name and both threads' backtraces.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex mu;
std::condition_variable cv;
bool signalled = false;

[[gnu::noinline]] void waitForSignalNobodySends() {
  std::unique_lock lock(mu);
  cv.wait(lock, [] { return signalled; });
}

}  // namespace

int main() {
  std::printf("[ RUN      ] WineRun.HangsOnPurpose\n");
  std::fflush(stdout);
  std::thread worker(waitForSignalNobodySends);
  worker.join();
}

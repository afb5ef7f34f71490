// A small pool of worker threads for work that may run beside the caller's
// thread: compressing the items of a procedure while the next table is made.
//
// The pool starts with the first job that wants it and stops (its threads
// joined) when the library is unloaded or its size is set again. A job that no
// worker has taken yet when its owner waits for it runs on the owner's thread,
// so a waiter never sits idle behind a queue, and with the pool off every job
// simply runs where it is made.
#pragma once

#include <functional>
#include <memory>

namespace vx {

// The number of worker threads. Negative: sized to the machine (the default:
// one fewer than it has cores, since the caller's thread is busy too, at
// most 8, and none on a single core). 0: none,
// every job runs on the thread that makes it (for a back end that forbids
// threads). Takes effect for the next job; running jobs finish first.
void setWorkerThreads(int count);
// The number of workers the next job will find (0: off).
int workerThreads();

class Job {
  public:
    struct State;

    Job() = default;
    // Hands `work` to the pool, or runs it at once when the pool is off.
    explicit Job(std::function<void()> work);
    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Waits for the work, since it may refer to what its owner is about to
    // drop; what it threw is dropped then.
    ~Job();

    // Returns once the work has run (here, when no worker has taken it yet)
    // and rethrows what it threw. Waiting again does nothing.
    void wait();

  private:
    std::shared_ptr<State> s_;
};

}  // namespace vx

#include "common/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vx {

struct Job::State {
    std::function<void()> work;
    std::exception_ptr error;
    std::atomic<bool> taken{false};  // by a worker or by the waiter, once
    std::mutex m;
    std::condition_variable doneSignal;
    bool done = false;    // under m
    bool waited = false;  // only the owner's thread reads and writes it

    // Runs the work unless someone else took it first.
    void runIfFree() {
        if (taken.exchange(true)) return;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        work = nullptr;  // what the work holds is released here, before the owner goes on
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        doneSignal.notify_all();
    }
    void awaitDone() {
        std::unique_lock<std::mutex> lock(m);
        doneSignal.wait(lock, [this] { return done; });
    }
};

namespace {

int machineSize() {
    // The cores this process may run on (a container or taskset may allow
    // fewer than the machine has).
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    // The caller's thread keeps a core busy making the next table while the
    // workers compress: one worker per other core fills the machine, and a
    // further thread would only take turns with them. One core gains nothing
    // from a second thread.
    return cores < 2 ? 0 : static_cast<int>(std::min(cores - 1, 8u));
}

class Pool {
  public:
    ~Pool() { stop(); }

    // Queues the job and returns true, or returns false when the pool is off
    // (the caller runs the job itself).
    bool submit(const std::shared_ptr<Job::State>& job) {
        {
            std::lock_guard<std::mutex> lock(m_);
            int n = sizeLocked();
            if (n == 0) return false;
            if (threads_.empty()) {
                for (int i = 0; i < n; ++i) threads_.emplace_back(&Pool::serve, this, generation_);
            }
            queue_.push_back(job);
        }
        work_.notify_one();
        return true;
    }

    void resize(int count) {
        stop();
        std::lock_guard<std::mutex> lock(m_);
        wanted_ = count;
    }

    int size() {
        std::lock_guard<std::mutex> lock(m_);
        return sizeLocked();
    }

  private:
    int sizeLocked() const { return wanted_ < 0 ? machineSize() : wanted_; }

    // Workers of an older generation leave; jobs left in the queue are run
    // by whoever waits for them.
    void stop() {
        std::vector<std::thread> leaving;
        {
            std::lock_guard<std::mutex> lock(m_);
            ++generation_;
            leaving.swap(threads_);
            queue_.clear();
        }
        work_.notify_all();
        for (std::thread& t : leaving) t.join();
    }

    void serve(unsigned generation) {
        for (;;) {
            std::shared_ptr<Job::State> job;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_.wait(lock, [&] { return generation_ != generation || !queue_.empty(); });
                if (generation_ != generation) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->runIfFree();
        }
    }

    std::mutex m_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Job::State>> queue_;
    std::vector<std::thread> threads_;
    unsigned generation_ = 0;
    int wanted_ = -1;
};

// Set once the pool is gone (the library is being unloaded): later jobs run
// where they are made. Trivially destructible, so it stays readable.
std::atomic<bool> poolGone{false};

struct PoolHolder {
    Pool pool;
    ~PoolHolder() { poolGone = true; }
};

Pool* pool() {
    if (poolGone) return nullptr;
    // Made with the first job; destroyed, its threads joined, when the
    // library is unloaded or the process exits.
    static PoolHolder holder;
    return &holder.pool;
}

}  // namespace

void setWorkerThreads(int count) {
    if (Pool* p = pool()) p->resize(count < 0 ? -1 : count);
}

int workerThreads() {
    Pool* p = pool();
    return p ? p->size() : 0;
}

Job::Job(std::function<void()> work) : s_(std::make_shared<State>()) {
    s_->work = std::move(work);
    Pool* p = pool();
    if (!p || !p->submit(s_)) s_->runIfFree();
}

Job::Job(Job&&) noexcept = default;

Job& Job::operator=(Job&& other) noexcept {
    if (this != &other) {
        if (s_ && !s_->waited) {
            s_->runIfFree();
            s_->awaitDone();
        }
        s_ = std::move(other.s_);
    }
    return *this;
}

Job::~Job() {
    if (s_ && !s_->waited) {
        s_->runIfFree();
        s_->awaitDone();
    }
}

void Job::wait() {
    if (!s_ || s_->waited) return;
    s_->runIfFree();
    s_->awaitDone();
    s_->waited = true;
    if (s_->error) std::rethrow_exception(std::exchange(s_->error, nullptr));
}

}  // namespace vx

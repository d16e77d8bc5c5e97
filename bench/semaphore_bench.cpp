// Lock files: the cost of an uncontended lock and release, and how long a
// waiter takes to get a lock after its holder let go, against a waiter that
// blocks on an open-file-description lock (F_OFD_SETLKW) in the same run.
#include "fs/semaphore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs/zq_pathname.h"

#include "bench_files.h"

namespace {

std::string make_temp_dir() { return bench_files::make_dir_in(bench_files::temp_base(), "sembench"); }

double now_seconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_UncontendedLockUnlock(benchmark::State &state) {
    std::string dir = make_temp_dir();
    if (dir.empty()) {
        state.SkipWithError("no temp dir");
        return;
    }
    {
        semaphore s(zq_pathname((dir + "/locked").c_str()), 0);
        for (auto _ : state) {
            if (s.wait2(1) != 0 || s.signal() != 1) {
                state.SkipWithError("lock cycle failed");
                break;
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_UncontendedLockUnlock);

int ofd_lock(int fd, int cmd, short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, cmd, &fl);
}

// The library's lock file.
class semaphore_lock {
public:
    explicit semaphore_lock(const std::string &path) : s(zq_pathname(path.c_str()), 0) {}
    bool take(int seconds) { return s.wait2(seconds) == 0; }
    bool release() { return s.signal() == 1; }

private:
    semaphore s;
};

// The anchor's lock: an open-file-description lock, waited for in the kernel.
class ofd_lock_file {
public:
    explicit ofd_lock_file(const std::string &path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
    ~ofd_lock_file() {
        if (fd >= 0) ::close(fd);
    }
    bool take(int) { return fd >= 0 && ofd_lock(fd, F_OFD_SETLKW, F_WRLCK) == 0; }
    bool release() { return ofd_lock(fd, F_OFD_SETLK, F_UNLCK) == 0; }

private:
    int fd;
};

// A child holds the lock and lets go at a moment the waiter cannot foresee;
// the time measured runs from that release to the waiter's acquisition.
template <class Lock>
void release_to_acquire(benchmark::State &state, const char *file_name) {
    std::string dir = make_temp_dir();
    if (dir.empty()) {
        state.SkipWithError("no temp dir");
        return;
    }
    const std::string locked = dir + "/" + file_name;
    void *shared = ::mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        state.SkipWithError("no shared memory");
        return;
    }
    double *released_at = static_cast<double *>(shared);
    int round = 0;
    for (auto _ : state) {
        int ready[2];
        if (::pipe(ready) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            Lock holder(locked);
            if (!holder.take(5)) ::_exit(1);
            char c = 'L';
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            // Hold for a part of a second that differs from round to round.
            ::usleep(static_cast<useconds_t>(150000 + (round * 370000) % 800000));
            *released_at = now_seconds();
            ::_exit(holder.release() ? 0 : 1);
        }
        ::close(ready[1]);
        char c = 0;
        bool held = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        Lock waiter(locked);
        bool got_it = held && waiter.take(10);
        double got = now_seconds();
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!got_it || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("hand-over failed");
            break;
        }
        state.SetIterationTime(got - *released_at);
        waiter.release();
        ++round;
    }
    ::munmap(shared, sizeof(double));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void BM_ReleaseToAcquire(benchmark::State &state) { release_to_acquire<semaphore_lock>(state, "locked"); }
BENCHMARK(BM_ReleaseToAcquire)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

// The anchor: the same hand-over with a waiter blocked in the kernel.
void BM_ReleaseToAcquireBlockingOfd(benchmark::State &state) {
    release_to_acquire<ofd_lock_file>(state, "locked.ofd");
}
BENCHMARK(BM_ReleaseToAcquireBlockingOfd)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

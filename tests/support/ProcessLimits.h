// A process limit set for a scope, and a scope without a free descriptor:
// shortages a host's process may meet, made for a test and undone after it.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace ovtest {

/// Sets the soft limit of resource (RLIMIT_...) for its life.
class ProcessLimit {
public:
    ProcessLimit(int resource, rlim_t soft) : resource_(resource) {
        if (getrlimit(resource_, &saved_) != 0) return;
        rlimit set = saved_;
        set.rlim_cur = soft;
        active_ = setrlimit(resource_, &set) == 0;
    }
    ~ProcessLimit() {
        if (active_) setrlimit(resource_, &saved_);
    }
    ProcessLimit(const ProcessLimit&) = delete;
    ProcessLimit& operator=(const ProcessLimit&) = delete;
    /// Whether the limit could be set.
    [[nodiscard]] bool Active() const { return active_; }

private:
    int resource_;
    rlimit saved_{};
    bool active_ = false;
};

/// Leaves no descriptor free for its life: the limit is the lowest free one.
class NoFreeDescriptor {
public:
    NoFreeDescriptor() : limit_(RLIMIT_NOFILE, LowestFree()) {}
    /// Whether no descriptor can be had now.
    [[nodiscard]] bool Active() const {
        const int fd = dup(0);
        if (fd >= 0) close(fd);
        return limit_.Active() && fd < 0;
    }

private:
    static rlim_t LowestFree() {
        const int fd = dup(0);
        if (fd < 0) return 0;
        close(fd);
        return static_cast<rlim_t>(fd);
    }
    ProcessLimit limit_;
};

}  // namespace ovtest

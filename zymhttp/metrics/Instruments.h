// Values the service counts as it works, read by a scrape. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Exposition.h"

namespace metrics {

class CCounter {
public:
    void Add(uint64_t amount = 1) { m_value.fetch_add(amount, std::memory_order_relaxed); }
    uint64_t Value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_value{0};
};

// Up-and-down counts, such as connections open now.
class CGauge {
public:
    void Add(int64_t amount) { m_value.fetch_add(amount, std::memory_order_relaxed); }
    int64_t Value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> m_value{0};
};

// Seconds from 1 ms to 10 s: a proxied page takes from a few milliseconds to the
// controller's reply timeout.
std::vector<double> LatencyBuckets();

class CHistogram {
public:
    // upperBounds ascending; an observation counts in the first bucket whose bound it does
    // not exceed ("le"), or in the one above every bound.
    explicit CHistogram(std::vector<double> upperBounds);
    // NaN is ignored.
    void Observe(double value);
    // Counts, sum and count taken together, so they agree with each other.
    HistogramValues Values() const;

private:
    mutable std::mutex m_lock;
    HistogramValues m_values;
};

}  // namespace metrics

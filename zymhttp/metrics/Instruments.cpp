/*
 * CHistogram sorts its bounds once; Observe finds the bucket outside the lock and updates the
 * bucket, sum and count together under it, so a copy from Values is consistent.
 */
#include "Instruments.h"

#include <algorithm>
#include <cmath>

namespace metrics {

std::vector<double> LatencyBuckets() {
    return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

CHistogram::CHistogram(std::vector<double> upperBounds) {
    std::sort(upperBounds.begin(), upperBounds.end());
    m_values.bucketCounts.assign(upperBounds.size() + 1, 0);
    m_values.upperBounds = std::move(upperBounds);
}

void CHistogram::Observe(double value) {
    if (std::isnan(value)) {
        return;
    }
    const std::vector<double>& bounds = m_values.upperBounds;
    // lower_bound picks the first bound not below the value. With bounds {0.1, 0.5}: 0.1 goes to
    // bucket 0, 0.3 to 1, and 2 to 2, the bucket above every bound.
    size_t bucket =
        static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin());
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_values.bucketCounts[bucket];
    m_values.sum += value;
    ++m_values.count;
}

HistogramValues CHistogram::Values() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_values;
}

}  // namespace metrics

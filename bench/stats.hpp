// Summaries of a set of measurements.
#pragma once

#include <limits>
#include <vector>

namespace bench {

// The q-quantile (0 <= q <= 1) by linear interpolation between the closest
// ranks; NaN (no figure) for an empty set.
double quantile(std::vector<double> values, double q);

struct Summary {
  static constexpr double none = std::numeric_limits<double>::quiet_NaN();
  int count = 0;  // no values: every figure is NaN
  double mean = none, median = none, min = none, max = none, q1 = none, q3 = none, p99 = none;
  double iqr() const { return q3 - q1; }
  double range() const { return max - min; }
};

Summary summarize(const std::vector<double>& values);

}  // namespace bench

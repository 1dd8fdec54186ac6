// The page both programs load. Its inline script does one job, chosen by the
// query: "?run=ID" reports the window's load event to POST /loaded;
// "?invoke=vm" or "?invoke=raw" times round trips through the shell's invoke
// or the bare program's raw "bench" handler and reports to POST /result.
#pragma once

#include <string>

namespace bench {

constexpr int kInvokeBatches = 100;
constexpr int kInvokeBatchSize = 100;

std::string bench_page();

}  // namespace bench

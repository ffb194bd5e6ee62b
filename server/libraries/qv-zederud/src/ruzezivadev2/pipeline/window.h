#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "transporter/executor.h"

namespace qv_zederud::ruzezivadev2::pipeline {

// Runs jobs 0..n-1 on the I/O pool, with at most `width` jobs started and not
// yet delivered, and delivers the results in job order: a job that finishes
// early waits until every earlier job has finished, and keeps its slot until
// then. Every job runs to its end.
template <class R>
std::vector<R> run_ordered_window(std::size_t count, std::size_t width, const std::function<R(std::size_t)>& job) {
  if (width == 0) width = 1;
  std::vector<std::optional<R>> results(count);
  std::vector<transporter::executor::Job> started(count);
  std::size_t delivered = 0;
  for (std::size_t next = 0; next < count; ++next) {
    for (; next - delivered >= width; ++delivered) started[delivered].wait();
    started[next] = transporter::executor::start(transporter::executor::Pool::Io,
                                                 [&results, &job, next] { results[next].emplace(job(next)); });
  }
  for (; delivered < count; ++delivered) started[delivered].wait();

  std::vector<R> out;
  out.reserve(count);
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace qv_zederud::ruzezivadev2::pipeline

-- wrk's summary in one line a script reads: the latency percentiles and the
-- maximum in microseconds, the requests and the errors.
done = function(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write
    + summary.errors.status + summary.errors.timeout
  io.write(string.format("latency-us p50=%d p99=%d p99.9=%d max=%d requests=%d errors=%d\n",
    latency:percentile(50), latency:percentile(99), latency:percentile(99.9), latency.max,
    summary.requests, errors))
end

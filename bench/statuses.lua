-- SPDX-License-Identifier: Apache-2.0
-- wrk script of bench/peers.py: counts the responses by status and prints
-- "status <code> <count>" lines at the end. wrk itself counts a redirect
-- (a contender sending the client to log in) as a success.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  statuses = {}
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local all = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do
      all[status] = (all[status] or 0) + count
    end
  end
  for status, count in pairs(all) do
    io.write(string.format("status %d %d\n", status, count))
  end
end

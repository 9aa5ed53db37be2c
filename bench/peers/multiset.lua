-- A multiset as a table of counts, 10 rounds: 100000 keys put over 10
-- repeated keys, then the count of each key and the key found, then a new
-- table for the next round.
local sum = 0
for round = 1, 10 do
  local counts = {}
  for i = 0, 99999 do
    local k = i % 10
    counts[k] = (counts[k] or 0) + 1
  end
  for k = 0, 9 do
    local count = counts[k] or 0
    if count > 0 then sum = sum + count + k end
  end
end
print(sum)

-- A multimap as a table of arrays, each key's values in the order they were
-- put: 100000 pairs over 10 repeated keys, then the count of each key and
-- its last value.
local m = {}
for i = 0, 99999 do
  local k = i % 10
  local values = m[k]
  if not values then
    values = {}
    m[k] = values
  end
  values[#values + 1] = i
end
local sum = 0
for k = 0, 9 do
  local values = m[k]
  sum = sum + #values + values[#values]
end
print(sum)

-- An array stands in for the list; sort is given the comparison as a
-- function, as the qo workload gives sort* its predicate.
local function random_list(n)
  local seed, items = 1, {}
  for k = 1, n do
    seed = (seed * 75 + 74) % 65537
    items[k] = seed
  end
  return items
end
local function reversed(items)
  local copy, n = {}, #items
  for k = 1, n do copy[k] = items[n + 1 - k] end
  return copy
end
local function map(f, items)
  local out = {}
  for k = 1, #items do out[k] = f(items[k]) end
  return out
end
local function sum_list(items)
  local sum = 0
  for k = 1, #items do sum = sum + items[k] end
  return sum
end
local items = random_list(200000)
table.sort(items, function(a, b) return a < b end)
local doubled = map(function(x) return x * 2 end, reversed(items))
print(doubled[1], sum_list(doubled))

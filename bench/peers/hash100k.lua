-- A list key (i k) becomes the string "i k": Lua tables compare tables by
-- identity, strings by content.
local function store_ints(t, n)
  for i = 0, n - 1 do t[i] = i * 2 end
  return t
end
local function sum_ints(t, n)
  local sum = 0
  for i = 0, n - 1 do sum = sum + t[i] end
  return sum
end
local function store_lists(t, n)
  for i = 0, n - 1 do t[i .. " k"] = i end
  return t
end
local function sum_lists(t, n)
  local sum = 0
  for i = 0, n - 1 do sum = sum + t[i .. " k"] end
  return sum
end
local ints = store_ints({}, 100000)
local lists = store_lists({}, 10000)
print(sum_ints(ints, 100000) + sum_ints(ints, 100000) + sum_lists(lists, 10000))

-- table.sort, with a comparison function, of 200000 integers from the same
-- sequence as buffer-sort.lua (buffer-sort-list.qo sorts a list of them
-- with "sort*" and "<").
local n = 200000
local items = {}
local seed = 12345
for i = 1, n do
  seed = seed * 48271 % 2147483647
  items[i] = seed
end
table.sort(items, function(a, b) return a < b end)
print(items[1], #items)

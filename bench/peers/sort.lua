-- Globals, as in the qo workload.
seed, items = 12345, {}
for k = 1, 100000 do
  seed = (seed * 1103515245 + 12345) % 2147483648
  items[k] = seed
end
table.sort(items, function(a, b) return a < b end)
print(items[1], #items)

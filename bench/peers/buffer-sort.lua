-- table.sort of 200000 integers and of 200000 floats, filled from a
-- multiplicative sequence.
local n = 200000
local ints, floats = {}, {}
local seed = 12345
for i = 1, n do
  seed = seed * 48271 % 2147483647
  ints[i] = seed
  floats[i] = seed / 1000.0
end
table.sort(ints)
table.sort(floats)
print(string.format("%d %f", ints[1], floats[n]))

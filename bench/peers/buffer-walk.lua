-- A walk by index over an array of 200000 integers, each 3.
local n = 200000
local b = {}
for i = 1, n do b[i] = 3 end
local sum = 0
for i = 0, n - 1 do sum = sum + b[i + 1] end
print(sum)

-- Element access on an array of 200000 integers, as buffer-access.lua:
-- each element set, then each read and summed (buffer-access-at.qo goes
-- through "@" rather than the "buf::" built-ins).
local n = 200000
local b = {}
for i = 0, n - 1 do b[i + 1] = 0 end
for i = 0, n - 1 do b[i + 1] = i end
local sum = 0
for i = 0, n - 1 do sum = sum + b[i + 1] end
print(sum)

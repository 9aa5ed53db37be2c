-- A table keyed by 20000 strings made from numbers (Lua interns short
-- strings as qo interns symbols), stored, then each read back twice.
local n = 20000
local keys = {}
for i = 0, n - 1 do keys[i + 1] = tostring(i) end
local m = {}
for i = 0, n - 1 do m[keys[i + 1]] = i end
local sum = 0
for i = 0, n - 1 do sum = sum + m[keys[i + 1]] end
for i = 0, n - 1 do sum = sum + m[keys[i + 1]] end
print(sum)

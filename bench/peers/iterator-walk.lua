-- An array of 200000 elements summed by one iterator from the first
-- element to the end.
local v = {}
for i = 0, 199999 do v[#v + 1] = i end
local sum = 0
for _, x in ipairs(v) do sum = sum + x end
print(sum)

-- An array: 200000 appends, then the sum of its elements twice, once by a
-- walk calling a function per element and once by position.
local n = 200000
local v = {}
for i = 0, n - 1 do v[#v + 1] = i end
local function each(t, f)
  for j = 1, #t do f(t[j]) end
end
local walked = 0
each(v, function(x) walked = walked + x end)
local indexed = 0
for i = 0, n - 1 do indexed = indexed + v[i + 1] end
print(walked, indexed)

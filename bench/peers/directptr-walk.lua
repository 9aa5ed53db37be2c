-- A walk over an array of 200000 integers, each 3, by a position moved one
-- step after each read (directptr-walk.qo reads through a direct pointer).
local n = 200000
local b = {}
for i = 1, n do b[i] = 3 end
local p, sum = 1, 0
for _ = 1, n do
  sum = sum + b[p]
  p = p + 1
end
print(sum)

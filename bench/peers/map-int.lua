-- An integer-keyed table: 200000 keys stored, then each read back twice
-- (map-int.qo reads by "@" and by ct::find).
local n = 200000
local m = {}
for i = 0, n - 1 do m[i] = i * 2 end
local sum = 0
for i = 0, n - 1 do sum = sum + m[i] end
for i = 0, n - 1 do sum = sum + m[i] end
print(sum)

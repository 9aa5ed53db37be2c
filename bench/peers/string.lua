-- Lua strings are immutable: the appends go to a buffer joined at the end.
local parts = {}
for k = 1, 20000 do parts[k] = "abc" end
print(#table.concat(parts))

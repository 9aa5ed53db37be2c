local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({total = 0}, Counter) end
function Counter:add(amount) self.total = self.total + amount end
local c = Counter.new()
for i = 0, 499999 do c:add(i) end
print(c.total)

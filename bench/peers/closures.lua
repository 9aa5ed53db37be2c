local function make_adder(n)
  return function(x) return x + n end
end
local adders = {}
for n = 0, 99999 do adders[n + 1] = make_adder(n) end
local sum = 0
for k = 1, #adders do
  local f = adders[k]
  sum = sum + f(1) + f(2)
end
print(sum)

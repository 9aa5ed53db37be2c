local function tak(x, y, z)
  if y < x then
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
  end
  return z
end
local sum, times = 0, 20
while times > 0 do
  sum = sum + tak(18, 12, 6)
  times = times - 1
end
print(sum)

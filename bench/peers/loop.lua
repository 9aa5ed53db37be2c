local function count_to(n)
  local i, sum = 0, 0
  while i < n do
    sum = sum + i
    i = i + 1
  end
  return sum
end
print(count_to(3000000))

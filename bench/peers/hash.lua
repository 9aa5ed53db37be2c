-- A list key (i k) becomes the string "i k": Lua tables compare tables by
-- identity, strings by content.
h = {}
for i = 0, 49999 do h[i] = i * 2 end
sum = 0
for pass = 1, 2 do
  for i = 0, 49999 do sum = sum + h[i] end
end
g = {}
for i = 0, 4999 do g[i .. " k"] = i end
for i = 0, 4999 do sum = sum + g[i .. " k"] end
print(sum)

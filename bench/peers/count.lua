-- Globals, as in the qo workload.
i = 0
sum = 0
while i < 1000000 do
  sum = sum + i
  i = i + 1
end
print(sum)

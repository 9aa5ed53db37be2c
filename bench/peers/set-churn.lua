-- A set as a table of members and its size: 100000 pairs of an insertion
-- and an erasure over 1000 integer keys, counting the changes.
local s, size, changed = {}, 0, 0
for i = 0, 99999 do
  local k = i % 1000
  if not s[k] then
    s[k] = true
    size = size + 1
    changed = changed + 1
  end
  if s[k] then
    s[k] = nil
    size = size - 1
    changed = changed + 1
  end
end
print(changed, size)

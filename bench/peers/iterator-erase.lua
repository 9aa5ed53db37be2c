-- A linked list of 100000 integers thinned by one walk that unlinks every
-- other cell, twice: the second time with 100 more references held to its
-- last cell (iterator-erase.qo keeps 100 more iterators on its list).
local function fill()
  local head, tail = nil, nil
  for i = 0, 99999 do
    local cell = { value = i }
    if tail then tail.next = cell else head = cell end
    tail = cell
  end
  return head, tail
end
-- Unlinks the cell the walk is on, then steps over the one after it;
-- answers the list and the number of cells left.
local function thin(head)
  local size, prev, cell = 0, nil, head
  while cell do
    local after = cell.next
    if prev then prev.next = after else head = after end
    cell = after
    if cell then
      size = size + 1
      prev = cell
      cell = cell.next
    end
  end
  return head, size
end
local head, tail = fill()
local size
head, size = thin(head)
print(size)
head, tail = fill()
local others = {}
for k = 1, 100 do others[k] = tail end
head, size = thin(head)
print(size, others[100].value)

-- A linked list, a deque (a table indexed from its first to its last slot)
-- and an array of 1000 elements each, then 100000 pairs of a push and a pop
-- at the front of each. The array moves all its elements at every front
-- operation, as qo's vector does.
local function churn_list()
  local head, tail, size = nil, nil, 0
  for i = 0, 999 do
    local cell = { value = i }
    if tail then tail.next = cell else head = cell end
    tail = cell
    size = size + 1
  end
  for i = 0, 99999 do
    head = { value = i, next = head }
    size = size + 1
    head = head.next
    size = size - 1
  end
  return size
end
local function churn_deque()
  local d, first, last = {}, 1, 0
  for i = 0, 999 do
    last = last + 1
    d[last] = i
  end
  for i = 0, 99999 do
    first = first - 1
    d[first] = i
    d[first] = nil
    first = first + 1
  end
  return last - first + 1
end
local function churn_array()
  local v = {}
  for i = 0, 999 do v[#v + 1] = i end
  for i = 0, 99999 do
    table.insert(v, 1, i)
    table.remove(v, 1)
  end
  return #v
end
print(churn_list(), churn_deque(), churn_array())

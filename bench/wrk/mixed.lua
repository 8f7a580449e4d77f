-- Nine reads to one write: each request picks one of the prepared reviews at random; a read is
-- GET /api/reviews/{id}, a write saves a teacher's note on one of its questions or renames it.
-- REVIEWS names a file of "reviewId questionId" lines; TOKEN is the bearer token.
local pairs_ = {}
local token = os.getenv("TOKEN")
for line in io.lines(os.getenv("REVIEWS")) do
  local r, q = line:match("(%d+) (%d+)")
  if r then pairs_[#pairs_ + 1] = {r, q} end
end
local n = 0

request = function()
  n = n + 1
  local p = pairs_[math.random(#pairs_)]
  local headers = {["Authorization"] = "Bearer " .. token}
  local roll = math.random(100)
  if roll <= 90 then
    return wrk.format("GET", "/api/reviews/" .. p[1], headers)
  end
  headers["Content-Type"] = "application/json"
  if roll <= 95 then
    return wrk.format("PATCH", "/api/reviews/" .. p[1] .. "/questions/" .. p[2], headers,
                      '{"note":"第 ' .. n .. ' 次修改讲评"}')
  end
  return wrk.format("PATCH", "/api/reviews/" .. p[1], headers, '{"title":"基准讲评 ' .. n .. '"}')
end

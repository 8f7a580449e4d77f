#!/usr/bin/env bash
# Fills a store with a school's worth of reviews, fast: the service itself creates the schema and
# the first teacher (signed in by code, given a password), then set-based INSERTs in a few
# transactions add the rest. Every review is one passage of about 1.5 KB and three analysed
# choice questions, about 3 KB of text in all.
#   bench/scale_data.sh sqlite DATA_DIR TEACHERS REVIEWS
#   bench/scale_data.sh postgres URL TEACHERS REVIEWS
# REVIEWS are spread evenly over the TEACHERS. The first teacher is bench@school.test; the others
# t2@district.test … with the username t2 …; all have the password in $PASSWORD, and on PostgreSQL
# each also has a live session whose bearer token is "tok" followed by the account id.
# Prints one line: the first teacher's token, then the id of one of its reviews.
#   VELMORA_SERVICE_BIN  the service (default build/service/velmora-service)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BIN=${VELMORA_SERVICE_BIN:-build/service/velmora-service}
PASSWORD=${PASSWORD:-bench-password-2027}
store=$1 target=$2 teachers=$3 reviews=$4
per=$(( (reviews + teachers - 1) / teachers ))

tmp=$(mktemp -d)
svc=""
trap '[ -n "$svc" ] && { kill $svc 2>/dev/null; wait $svc 2>/dev/null; }; rm -rf "$tmp"' EXIT
if [ "$store" = sqlite ]; then
  mkdir -p "$target"; data=$target; db_flag=()
  sqlq() { sqlite3 -bail "$target/velmora.db"; }
else
  data=$tmp/data; mkdir -p "$data"; db_flag=(--database "$target")
  sqlq() { psql -q -v ON_ERROR_STOP=1 "$target" >/dev/null; }
fi
"$BIN" --listen 127.0.0.1:0 --data "$data" --web-root "$tmp" "${db_flag[@]}" >"$tmp/stdout" 2>"$tmp/stderr" &
svc=$!
url=$(bench_url "$tmp/stdout")
json='Content-Type: application/json'
token=$(bench_sign_in "$url" "$data" bench@school.test)
curl -sf -H "$json" -H "Authorization: Bearer $token" -d "{\"password\":\"$PASSWORD\"}" "$url/api/auth/password" >/dev/null
kill $svc; wait $svc 2>/dev/null || true; svc=""

# The texts, written once; each row adds its own number so that no two are alike.
passage="In the small town where I grew up, the library was the only building that stayed open late. \
Every evening after school my sister and I walked there along the river, past the old mill and the market \
stalls that were closing for the night. The librarian, a tall woman with silver glasses, knew every reader \
by name and always kept a few new books under the desk for the children she thought would enjoy them. \
She once told me that a book is a door, and that the best thing a person can do is to leave it a little \
open for the next reader. I did not understand her then. Years later, when I became a teacher myself, I \
found that I was doing exactly what she had done: keeping something aside for the student who needed it, \
and waiting for the moment when it would matter. The town has changed a great deal since those days. The \
mill is a museum now, and the market has moved indoors, but the library still stands by the river, and its \
lights still burn late into the evening. Whenever I go back, I walk the same way, and I stop at the desk to \
see whether anything has been kept aside."
stem="What did the librarian mean when she said that a book is a door?"
options='[{"label":"A","text":"Reading helps people leave their home town."},{"label":"B","text":"A book can open new ways of thinking to a reader."},{"label":"C","text":"Libraries should keep their doors open late."},{"label":"D","text":"Children should read books chosen by adults."}]'
analysis='{"answer":"B","explanation":"推理判断题。图书管理员把书比作一扇门，意思是书能为读者打开新的世界和思路；结合下文作者成为教师后的做法可知，B 项符合文意。A、C、D 三项都只抓住了字面意思。","evidence":"She once told me that a book is a door"}'

if [ "$store" = sqlite ]; then
  sqlq <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < $teachers)
INSERT INTO users(email, username, role, password_hash, created_ms)
  SELECT 't' || i || '@district.test', 't' || i, 'teacher', (SELECT password_hash FROM users WHERE id = 1), 1767225600000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $per - 1)
INSERT INTO reviews(owner_id, kind, title, summary, created_ms, updated_ms, version, incarnation)
  SELECT u.id, 'review', '第 ' || (n.i + 1) || ' 次周测讲评', '', 1767225600000 + n.i * 60000, 1767225600000 + n.i * 60000, 1,
         abs(random() % 9000000000000000000) FROM users u, n WHERE (u.id - 1) * $per + n.i < $reviews;
INSERT INTO passages(review_id, position, label, content)
  SELECT id, 0, '阅读理解 A', '$passage (' || id || ')' FROM reviews;
INSERT INTO questions(review_id, passage_id, position, type, number_label, ordinal, stem, options, answer, analyzed_at, analysis)
  SELECT p.review_id, p.id, k.k, 'choice', (21 + k.k) || '.', 21 + k.k, '$stem (' || p.review_id || ')', '$options', 'B',
         '2027-01-01 08:00:00', '$analysis'
  FROM passages p, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k;
COMMIT;
ANALYZE;
SQL
else
  # Triggers off while loading; the counts, sizes and list versions they keep are set once after.
  sqlq <<SQL
BEGIN;
ALTER TABLE reviews DISABLE TRIGGER USER;
ALTER TABLE passages DISABLE TRIGGER USER;
ALTER TABLE questions DISABLE TRIGGER USER;
INSERT INTO users(email, username, role, password_hash, created_ms)
  SELECT 't' || i || '@district.test', 't' || i, 'teacher', (SELECT password_hash FROM users WHERE id = 1), 1767225600000
  FROM generate_series(2, $teachers) i;
INSERT INTO tokens(hash, user_id, created_ms, expires_ms)
  SELECT encode(sha256(convert_to('tok' || id, 'UTF8')), 'hex'), id, 1767225600000, 4102444800000 FROM users;
COMMIT;
SQL
  # A tenth of the teachers per transaction keeps each one's memory and WAL small.
  step=$(( (teachers + 9) / 10 ))
  for lo in $(seq 1 "$step" "$teachers"); do
    hi=$((lo + step - 1))
    sqlq <<SQL
BEGIN;
INSERT INTO reviews(owner_id, kind, title, summary, created_ms, updated_ms, version, passage_count, question_count)
  SELECT u, 'review', '第 ' || (i + 1) || ' 次周测讲评', '', 1767225600000 + i * 60000, 1767225600000 + i * 60000, 1, 1, 3
  FROM generate_series($lo, $hi) u, generate_series(0, $per - 1) i WHERE u <= $teachers AND (u - 1) * $per + i < $reviews;
INSERT INTO passages(review_id, position, label, content)
  SELECT id, 0, '阅读理解 A', '$passage (' || id || ')' FROM reviews WHERE owner_id BETWEEN $lo AND $hi;
INSERT INTO questions(review_id, passage_id, position, type, number_label, ordinal, stem, options, answer, analyzed_at, analysis)
  SELECT p.review_id, p.id, k, 'choice', (21 + k) || '.', 21 + k, '$stem (' || p.review_id || ')', '$options', 'B',
         '2027-01-01 08:00:00', '$analysis'
  FROM reviews r JOIN passages p ON p.review_id = r.id, generate_series(0, 2) k WHERE r.owner_id BETWEEN $lo AND $hi;
UPDATE reviews r SET bytes = octet_length(r.title)
    + (SELECT sum(octet_length(p.label) + octet_length(p.content)) FROM passages p WHERE p.review_id = r.id)
    + (SELECT sum(octet_length(q.type) + octet_length(q.number_label) + octet_length(q.stem) + octet_length(q.options)
         + octet_length(q.answer) + octet_length(q.analysis)) FROM questions q WHERE q.review_id = r.id)
  WHERE r.owner_id BETWEEN $lo AND $hi;
COMMIT;
SQL
  done
  sqlq <<SQL
BEGIN;
INSERT INTO review_lists(owner_id, shard, version, bytes)
  SELECT owner_id, (id % 64)::integer, count(*), sum(bytes) FROM reviews GROUP BY owner_id, id % 64
  ON CONFLICT(owner_id, shard) DO UPDATE
  SET version = review_lists.version + excluded.version, bytes = review_lists.bytes + excluded.bytes;
ALTER TABLE reviews ENABLE TRIGGER USER;
ALTER TABLE passages ENABLE TRIGGER USER;
ALTER TABLE questions ENABLE TRIGGER USER;
COMMIT;
VACUUM ANALYZE;
SQL
fi
if [ "$store" = sqlite ]; then
  one=$(sqlite3 "$target/velmora.db" "SELECT max(id) FROM reviews WHERE owner_id = 1")
else
  one=$(psql -qtA "$target" -c "SELECT max(id) FROM reviews WHERE owner_id = 1")
fi
echo "$token $one"

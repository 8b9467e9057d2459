/*
 * Keeps one counter, `done`, running through the batch loop and then the single-row loop, so
 * `bind` sees row indexes 0 to count - 1 in order. With 130 rows, two batches cover 0 to 127 and
 * two single statements write 128 and 129.
 */
#include "engine/store/row_batches.h"

#include <string>

namespace plumwick::store {

Result<void> write_rows(Db& db, std::string_view head, std::string_view row, int width, std::size_t count,
                        const std::function<Result<void>(Query&, int, std::size_t)>& bind) {
  const auto statement = [&](std::size_t rows) {
    std::string sql(head);
    for (std::size_t i = 0; i < rows; ++i) sql.append(i == 0 ? "" : ", ").append(row);
    return sql;
  };
  std::size_t done = 0;
  if (count >= kRowsPerStatement) {
    const std::string full = statement(kRowsPerStatement);
    for (; count - done >= kRowsPerStatement; done += kRowsPerStatement) {
      Query q = PW_TRY(db.cached(full));
      // Parameters count from 1 across the whole statement: with a width of 2, row 3 of a batch
      // binds from parameter 7.
      for (std::size_t i = 0; i < kRowsPerStatement; ++i) PW_TRY(bind(q, static_cast<int>(i) * width + 1, done + i));
      PW_TRY(q.run());
    }
  }
  if (done == count) return {};
  const std::string one = statement(1);
  for (; done < count; ++done) {
    Query q = PW_TRY(db.cached(one));
    PW_TRY(bind(q, 1, done));
    PW_TRY(q.run());
  }
  return {};
}

}  // namespace plumwick::store

/*
 * Builds a Query through chained calls that each append to or set one part and return the same
 * object. It also turns a 12-byte identifier into a text Value and fills a record from a result
 * row by matching column names to a field table.
 */
#include "library/driver/driver.h"

namespace omnel::driver {

// Each byte becomes two lower-case hex digits, high nibble first, so 12 bytes give 24 characters;
// a first byte 0xa7 starts the text with "a7".
Value::Value(const std::array<uint8_t, 12>& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(24, '0');
  for (size_t i = 0; i < id.size(); ++i) {
    s[2 * i] = kHex[id[i] >> 4];
    s[2 * i + 1] = kHex[id[i] & 0xf];
  }
  scalar_ = std::move(s);
}

Query& Query::AppendWhere(QueryWhere item) {
  where_.push_back(std::move(item));
  return *this;
}

Query& Query::AppendWhere(std::initializer_list<QueryWhere> items) {
  where_.insert(where_.end(), items.begin(), items.end());
  return *this;
}

Query& Query::AppendWhere(const std::vector<QueryWhere>& items) {
  where_.insert(where_.end(), items.begin(), items.end());
  return *this;
}

Query& Query::AppendOrder(std::string term) {
  order_.push_back(std::move(term));
  return *this;
}

Query& Query::AddJoin(std::string clause, std::vector<Value> args) {
  joins_.push_back(Join{std::move(clause), std::move(args)});
  return *this;
}

Query& Query::AddSelect(std::string expression, std::vector<Value> args) {
  selects_.push_back(Select{std::move(expression), std::move(args)});
  return *this;
}

Query& Query::AddOmit(std::string column) {
  omit_.push_back(std::move(column));
  return *this;
}

Query& Query::SetLimit(int64_t limit) {
  limit_ = limit;
  return *this;
}

Query& Query::SetOffset(int64_t offset) {
  offset_ = offset;
  return *this;
}

util::Error DecodeRow(const RowReader& row, const FieldTable& table, void* rec) {
  for (int i = 0; i < row.Columns(); ++i) {
    const convert::FieldDef* f = table.ByColumn(row.Name(i));
    // A column that no field of the table claims is skipped rather than failing the decode.
    if (!f) continue;
    OMNEL_TRY(convert::SetColumn(*f, rec, row.Column(i)));
  }
  return {};
}

}  // namespace omnel::driver

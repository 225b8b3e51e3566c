#pragma once
// SQL text from field tables and queries. Identifiers in the text come only from field tables and
// from the code's own join and select clauses; every value is a bound argument.
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/driver/driver.h"

namespace omnel::ormdriver {

using driver::Querier;
using driver::QueryWhere;
using driver::Value;

struct TableInfo {
  const convert::FieldTable* fields = nullptr;
  std::string name;
  std::vector<const convert::FieldDef*> columns;  // in field order
  int pk = -1;                                    // index into columns, -1 without a key
  bool auto_pk = false;                           // an integer key the database assigns
  std::unordered_map<std::string_view, int> by_name;
  // Rows written through the driver, and the count at which the table's statistics are renewed.
  mutable std::atomic<int64_t> written{0};
  mutable std::atomic<int64_t> next_analysis{1000};

  const convert::FieldDef* Column(std::string_view name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : columns[it->second];
  }
  const convert::FieldDef* Pk() const { return pk < 0 ? nullptr : columns[pk]; }
};

// Every table the driver has seen, by field table and by name; entries live as long as it.
class Registry {
 public:
  const TableInfo& Get(const convert::FieldTable& t);
  const TableInfo* ByName(std::string_view name) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<const convert::FieldTable*, std::unique_ptr<TableInfo>> by_table_;
  std::unordered_map<std::string, const TableInfo*> by_name_;
};

// SQL text with "?" placeholders and the arguments in order; a list argument fills an "(?)".
struct Statement {
  std::string sql;
  std::vector<Value> args;
};

// The statement as SQLite runs it: each list placeholder expanded, arguments flat.
struct Expanded {
  std::string sql;
  std::vector<convert::SqlValue> args;
};

// Lists are expanded to a few fixed lengths (exact up to 8, then powers of two, padded by
// repeating the last element, which changes neither IN nor NOT IN) so that lists of every
// length share a handful of statement shapes. An empty list becomes NULL: no row matches.
util::Result<Expanded> Expand(const Statement& st);
size_t ListBucket(size_t n);

// The tables a query may name columns of: the model's and the joined ones.
class Scope {
 public:
  Scope(const TableInfo& model, const Registry& registry, const std::vector<driver::Join>& joins);
  // A column the query may name: "column" or "table.column" of the model's or a joined table.
  bool Known(std::string_view field) const;
  const TableInfo& model() const { return *model_; }

 private:
  const TableInfo* model_;
  std::vector<std::pair<std::string, const TableInfo*>> tables_;  // name or alias -> table
};

// "%" + text with "%", "_" and "\" escaped and every blank turned into "%" + "%".
std::string LikePattern(std::string_view text);

// The where text of the items (leading joiner cut) and its arguments; empty text for none.
util::Error BuildWhere(const std::vector<QueryWhere>& items, const Scope& scope, Statement& out);

struct SelectOptions {
  bool count = false;        // count(*) instead of rows; order and paging do not apply
  int64_t limit = 0;         // replaces the query's limit when above 0
};
util::Result<Statement> BuildSelect(const Scope& scope, const Querier& q, SelectOptions opt = {});
util::Result<Statement> BuildDelete(const TableInfo& t, const Registry& registry, const Querier& q);
util::Result<Statement> BuildUpdates(const TableInfo& t, const Registry& registry, const Querier& q,
                                     const std::map<std::string, Value>& values);

// INSERT of `rows` rows of the given columns; with `upsert`, a primary-key conflict overwrites
// the `update` columns (or does nothing when there are none).
std::string InsertSql(const TableInfo& t, const std::vector<const convert::FieldDef*>& cols, size_t rows,
                      bool upsert, const std::vector<const convert::FieldDef*>& update);

// Columns of a value type (identifiers, flags), absent or not: the value writes its own database
// form, and an absent one that of its empty value ("" for an identifier, 0 for a flag).
bool OwnFormColumn(const convert::FieldDef& f);
// The value written into the field's column. `rec` is only changed for the moment (see above).
convert::SqlValue StoredValue(const convert::FieldDef& f, void* rec);

// Column definition for CREATE TABLE and ADD COLUMN, from the field and a default record (whose
// optional fields are briefly given a value to learn their type, then reset).
std::string ColumnDefinition(const TableInfo& t, const convert::FieldDef& f, void* zero);
std::string CreateTableSql(const TableInfo& t, void* zero);
std::string IndexName(const TableInfo& t, const convert::FieldDef& f);
std::string CreateIndexSql(const TableInfo& t, const convert::FieldDef& f);

std::string Quote(std::string_view ident);

}  // namespace omnel::ormdriver

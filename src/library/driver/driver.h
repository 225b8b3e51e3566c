#pragma once
// Record storage as the library, the upload queue and the synchronisation see it: the Driver
// operations over records described by their field tables, and the query builder.
// The package holds no database code; ormdriver implements Driver over SQLite.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/convert/fields.h"
#include "core/util/error.h"

namespace omnel::driver {

using convert::FieldTable;
using convert::SqlValue;

// The operator of a where item.
enum class FieldOp : uint8_t {
  Equal = 0,
  NotEqual = 1,
  Greater = 2,
  GreaterOrEqual = 3,
  Less = 4,
  LessOrEqual = 5,
  In = 6,
  NotIn = 7,
  Like = 8,
  Match = 9,
};

// How a where item joins the items before it: Or, anything else And.
enum class WhereItemOp : uint8_t { And = 0, Or = 1 };

struct QueryWhere;

// A value written into a query. Values are brought to their database form when made: booleans
// become 1 or 0, a value type (an identifier) its own database form, a bare 12-byte identifier its
// 24 lower-case hexadecimal characters, a list each element by the same rules. A list of where
// items makes a group.
class Value {
 public:
  enum class Kind : uint8_t { Scalar, List, Group };

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(SqlValue v) : scalar_(std::move(v)) {}
  Value(bool b) : scalar_(int64_t{b ? 1 : 0}) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) : scalar_(static_cast<int64_t>(i)) {}
  template <class E>
    requires std::is_enum_v<E>
  Value(E e) : scalar_(static_cast<int64_t>(e)) {}
  template <std::floating_point F>
  Value(F f) : scalar_(static_cast<double>(f)) {}
  Value(std::string s) : scalar_(std::move(s)) {}
  Value(std::string_view s) : scalar_(std::string(s)) {}
  Value(const char* s) : scalar_(std::string(s ? s : "")) {}
  Value(std::vector<uint8_t> blob) : scalar_(std::move(blob)) {}
  Value(const std::array<uint8_t, 12>& id);
  template <class V>
    requires requires(const V& v) {
      { v.ToSqlValue() } -> std::convertible_to<SqlValue>;
    }
  Value(const V& v) : scalar_(v.ToSqlValue()) {}
  // An absent value type binds the form of its empty value, as it is stored ("" for an
  // identifier, 0 for a flag); any other absent value binds NULL.
  template <class X>
  Value(const std::optional<X>& o) : Value(o ? Value(*o) : None<X>()) {}
  Value(std::vector<Value> list);
  template <class X>
    requires(!std::same_as<X, Value> && !std::same_as<X, QueryWhere> && !std::same_as<X, uint8_t>)
  Value(const std::vector<X>& list) : kind_(Kind::List) {
    list_.reserve(list.size());
    for (const auto& e : list) list_.push_back(Value(e).Scalar());
  }
  Value(std::vector<QueryWhere> group);

  template <class X>
  static Value None() {
    if constexpr (std::default_initializable<X> && requires(const X& x) {
                    { x.ToSqlValue() } -> std::convertible_to<SqlValue>;
                  }) {
      return Value(X{});
    } else {
      return Value();
    }
  }

  Kind kind() const { return kind_; }
  bool IsList() const { return kind_ == Kind::List; }
  bool IsGroup() const { return kind_ == Kind::Group; }
  const SqlValue& Scalar() const { return scalar_; }
  const std::vector<SqlValue>& List() const { return list_; }
  const std::vector<QueryWhere>& Group() const { return group_; }

 private:
  Kind kind_ = Kind::Scalar;
  SqlValue scalar_;
  std::vector<SqlValue> list_;
  std::vector<QueryWhere> group_;
};

// One where item. An item with an empty Field whose Value is a group combines the group's items
// in parentheses; any other item with an empty Field adds nothing.
struct QueryWhere {
  std::string Field;  // the column as the query's SQL names it: "normalizedName", "tracks.albumId"
  FieldOp Op = FieldOp::Equal;
  driver::Value Value;
  WhereItemOp JoinOp = WhereItemOp::And;
};

inline Value::Value(std::vector<Value> list) : kind_(Kind::List) {
  list_.reserve(list.size());
  for (auto& e : list) {
    if (e.IsList()) {
      for (auto& x : e.list_) list_.push_back(std::move(x));
    } else {
      list_.push_back(std::move(e.scalar_));
    }
  }
}
inline Value::Value(std::vector<QueryWhere> group) : kind_(Kind::Group), group_(std::move(group)) {}

// A group item: items combined among themselves, joined to the items before by `op`.
inline QueryWhere Group(std::vector<QueryWhere> items, WhereItemOp op = WhereItemOp::And) {
  return QueryWhere{"", FieldOp::Equal, driver::Value(std::move(items)), op};
}

// A whole join clause ("LEFT JOIN albums ON tracks.albumId = albums.id") and its arguments.
struct Join {
  std::string Query;
  std::vector<Value> Args;
};

// A select expression ("tracks.*") and its arguments.
struct Select {
  std::string Query;
  std::vector<Value> Args;
};

// The read side of a query.
class Querier {
 public:
  virtual ~Querier() = default;
  virtual const std::vector<Join>& Joins() const = 0;
  virtual int64_t Limit() const = 0;
  virtual int64_t Offset() const = 0;
  virtual const std::vector<std::string>& Omit() const = 0;
  virtual const std::vector<std::string>& Order() const = 0;
  virtual const std::vector<Select>& Selects() const = 0;
  virtual const std::vector<QueryWhere>& Where() const = 0;
};

// A query built by chained calls. An offset or limit of 0 or less means none.
class Query final : public Querier {
 public:
  const std::vector<Join>& Joins() const override { return joins_; }
  int64_t Limit() const override { return limit_; }
  int64_t Offset() const override { return offset_; }
  const std::vector<std::string>& Omit() const override { return omit_; }
  const std::vector<std::string>& Order() const override { return order_; }
  const std::vector<Select>& Selects() const override { return selects_; }
  const std::vector<QueryWhere>& Where() const override { return where_; }

  Query& AppendWhere(QueryWhere item);
  Query& AppendWhere(std::initializer_list<QueryWhere> items);
  Query& AppendWhere(const std::vector<QueryWhere>& items);
  // One order term in SQL form: a column, "table.column", either followed by " desc".
  Query& AppendOrder(std::string term);
  Query& AddJoin(std::string clause, std::vector<Value> args = {});
  Query& AddSelect(std::string expression, std::vector<Value> args = {});
  Query& AddOmit(std::string column);
  Query& SetLimit(int64_t limit);
  Query& SetOffset(int64_t offset);

  // An independent copy: later changes to either query leave the other as it was.
  Query Copy() const { return *this; }

 private:
  std::vector<Select> selects_;
  std::vector<Join> joins_;
  std::vector<QueryWhere> where_;
  int64_t offset_ = 0;
  int64_t limit_ = 0;
  std::vector<std::string> order_;
  std::vector<std::string> omit_;
};

inline Query Q() { return Query(); }
inline Query NewQuery() { return Query(); }

// One result row, read by column.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual int Columns() const = 0;
  virtual std::string_view Name(int i) const = 0;
  virtual SqlValue Column(int i) const = 0;
};

// Fills a record from a row, matching columns to the record's columns by name; other columns are
// skipped.
util::Error DecodeRow(const RowReader& row, const FieldTable& table, void* rec);

// A forward-only reader over the rows of a query.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual util::Error Close() = 0;
  template <convert::Record T>
  util::Error Decode(T* rec) {
    return DecodeInto(T::Fields(), rec);
  }
  virtual util::Error Err() = 0;
  virtual bool Next() = 0;
  virtual util::Error DecodeInto(const FieldTable& table, void* rec) = 0;
};

// A list of records seen through their field table.
struct RecordList {
  void* data = nullptr;
  size_t size = 0;
  size_t stride = 0;
  void* at(size_t i) const { return static_cast<char*>(data) + i * stride; }
};

// Where read rows go: `append` makes a new empty record at the end of the destination.
struct RecordSink {
  void* ctx = nullptr;
  void* (*append)(void* ctx) = nullptr;
};

using RowSink = std::function<util::Error(const RowReader&)>;

namespace detail {
// Records that fill columns of their own at insert time (a queue row's timestamp) do it here.
template <class T>
void BeforeCreate(T& rec) {
  if constexpr (requires(T& t) { t.BeforeCreate(); }) rec.BeforeCreate();
}
template <class T>
RecordSink SinkOf(std::vector<T>* out) {
  return RecordSink{out, [](void* ctx) -> void* { return &static_cast<std::vector<T>*>(ctx)->emplace_back(); }};
}
template <class T>
RecordList ListOf(std::vector<T>& recs) {
  return RecordList{recs.data(), recs.size(), sizeof(T)};
}
}  // namespace detail

// The storage driver. Records are passed as pointers to record types (a type with a field table);
// a model is a record type used only to name its table. Callers use the templates; an
// implementation supplies the Do* operations over field tables.
class Driver {
 public:
  using CursorPtr = std::unique_ptr<driver::Cursor>;
  using TxFunc = std::function<util::Error(Driver&)>;

  virtual ~Driver() = default;

  // Inserts all records, `batch_size` rows per statement.
  template <convert::Record T>
  util::Error BatchCreate(std::vector<T>* recs, int batch_size) {
    for (auto& r : *recs) detail::BeforeCreate(r);
    return DoBatchCreate(T::Fields(), detail::ListOf(*recs), batch_size);
  }
  // Inserts or, on a primary-key conflict, overwrites every column but the key and `omit`;
  // omitted columns get their default in a new row and keep their value in an existing one.
  template <convert::Record T>
  util::Error BatchUpsert(std::vector<T>* recs, int batch_size, const std::vector<std::string>& omit = {}) {
    for (auto& r : *recs) detail::BeforeCreate(r);
    return DoBatchUpsert(T::Fields(), detail::ListOf(*recs), batch_size, omit);
  }
  virtual util::Error Close() = 0;
  template <convert::Record T>
  util::Result<int64_t> Count(const Querier& q = Query()) {
    return DoCount(T::Fields(), q);
  }
  template <convert::Record T>
  util::Error Create(T* rec) {
    detail::BeforeCreate(*rec);
    return DoBatchCreate(T::Fields(), RecordList{rec, 1, sizeof(T)}, 1);
  }
  // Creates the model's table, or brings an existing one up to the record's columns and indexes.
  template <convert::Record T>
  util::Error CreateTable() {
    T zero{};
    return DoCreateTable(T::Fields(), &zero);
  }
  // Runs the query; an error of running it is kept by the cursor (Err).
  template <convert::Record T>
  CursorPtr Cursor(const Querier& q = Query()) {
    return DoCursor(T::Fields(), q);
  }
  // Removes the rows matching the query's where items; refused without one.
  template <convert::Record T>
  util::Error Delete(const Querier& q) {
    return DoDelete(T::Fields(), q);
  }
  template <convert::Record T>
  util::Error DeleteAll() {
    return DoDeleteAll(T::Fields());
  }
  template <convert::Record... T>
  util::Error DropTables() {
    return DoDropTables({&T::Fields()...});
  }
  template <convert::Record T>
  util::Error Find(std::vector<T>* out, const Querier& q = Query()) {
    out->clear();
    return DoFind(T::Fields(), detail::SinkOf(out), q);
  }
  // The first row in the query's order; the not-found error when there is none.
  template <convert::Record T>
  util::Error FindOne(T* rec, const Querier& q = Query()) {
    return DoFindOne(T::Fields(), rec, q);
  }
  // The row with the record's primary key; the not-found error when there is none.
  template <convert::Record T>
  util::Error Get(T* rec) {
    return DoGet(T::Fields(), rec);
  }
  // True only for the very error value NewErrNotFound gives, not for one that wraps it.
  virtual bool IsNotFoundErr(const util::Error& err) const = 0;
  virtual util::Error NewErrNotFound() const = 0;

  // Runs SQL text with its arguments (a list argument fills an "(?)") and reads the rows into
  // `dest`: a list of records, one record (the first row), a list of scalars or of whole rows
  // (the first column, or every column), or one scalar (the first column of the first row).
  template <class Dest>
  util::Error Raw(std::string_view sql, Dest* dest, std::vector<Value> args = {});
  util::Error Raw(std::string_view sql, std::nullptr_t, std::vector<Value> args = {}) {
    return DoRaw(sql, args, nullptr);
  }

  // Writes every column of the record by its primary key (inserts when the key is not set).
  template <convert::Record T>
  util::Error Save(T* rec) {
    detail::BeforeCreate(*rec);
    return DoSave(T::Fields(), rec);
  }
  // Runs `fn` in one transaction with a driver bound to it; commits when it returns no error.
  virtual util::Error Transaction(const TxFunc& fn) = 0;
  // Sets the given columns on the rows matching the query's where items; refused without one.
  template <convert::Record T>
  util::Error Updates(const Querier& q, const std::map<std::string, Value>& values) {
    return DoUpdates(T::Fields(), q, values);
  }
  template <convert::Record T>
  util::Error Upsert(T* rec, const std::vector<std::string>& omit = {}) {
    detail::BeforeCreate(*rec);
    return DoBatchUpsert(T::Fields(), RecordList{rec, 1, sizeof(T)}, 1, omit);
  }

  // The type-erased core over field tables that the templates above call. Public so that a driver
  // that wraps another (the library) can pass calls on unchanged.
  virtual util::Error DoBatchCreate(const FieldTable& t, RecordList recs, int batch_size) = 0;
  virtual util::Error DoBatchUpsert(const FieldTable& t, RecordList recs, int batch_size,
                                    const std::vector<std::string>& omit) = 0;
  virtual util::Result<int64_t> DoCount(const FieldTable& t, const Querier& q) = 0;
  // `zero` is a default record: its column values are the defaults of added columns; the driver may
  // change it to learn the column types of optional fields.
  virtual util::Error DoCreateTable(const FieldTable& t, void* zero) = 0;
  virtual CursorPtr DoCursor(const FieldTable& t, const Querier& q) = 0;
  virtual util::Error DoDelete(const FieldTable& t, const Querier& q) = 0;
  virtual util::Error DoDeleteAll(const FieldTable& t) = 0;
  virtual util::Error DoDropTables(const std::vector<const FieldTable*>& tables) = 0;
  virtual util::Error DoFind(const FieldTable& t, RecordSink out, const Querier& q) = 0;
  virtual util::Error DoFindOne(const FieldTable& t, void* rec, const Querier& q) = 0;
  virtual util::Error DoGet(const FieldTable& t, void* rec) = 0;
  // `sink` is called once per row; none means the rows are not read.
  virtual util::Error DoRaw(std::string_view sql, const std::vector<Value>& args, const RowSink& sink) = 0;
  virtual util::Error DoSave(const FieldTable& t, void* rec) = 0;
  virtual util::Error DoUpdates(const FieldTable& t, const Querier& q, const std::map<std::string, Value>& values) = 0;
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using elem = T;
};

// One scalar from a column, through the type's database form.
template <class X>
util::Error ReadScalar(X* out, const SqlValue& v) {
  if constexpr (std::same_as<X, SqlValue>) {
    *out = v;
    return {};
  } else {
    return convert::OpsOf<X>().from_sql(out, v);
  }
}
}  // namespace detail

template <class Dest>
util::Error Driver::Raw(std::string_view sql, Dest* dest, std::vector<Value> args) {
  if constexpr (convert::Record<Dest>) {
    bool first = true;
    return DoRaw(sql, args, [&](const RowReader& row) -> util::Error {
      if (!first) return {};
      first = false;
      return DecodeRow(row, Dest::Fields(), dest);
    });
  } else if constexpr (detail::IsVector<Dest>::value) {
    using E = typename detail::IsVector<Dest>::elem;
    dest->clear();
    return DoRaw(sql, args, [&](const RowReader& row) -> util::Error {
      if constexpr (convert::Record<E>) {
        return DecodeRow(row, E::Fields(), &dest->emplace_back());
      } else if constexpr (std::same_as<E, std::vector<SqlValue>>) {
        auto& out = dest->emplace_back();
        for (int i = 0; i < row.Columns(); ++i) out.push_back(row.Column(i));
        return {};
      } else {
        if (row.Columns() < 1) return util::Error("raw query gave a row without columns");
        return detail::ReadScalar(&dest->emplace_back(), row.Column(0));
      }
    });
  } else {
    bool first = true;
    return DoRaw(sql, args, [&](const RowReader& row) -> util::Error {
      if (!first) return {};
      first = false;
      if (row.Columns() < 1) return util::Error("raw query gave a row without columns");
      return detail::ReadScalar(dest, row.Column(0));
    });
  }
}

}  // namespace omnel::driver

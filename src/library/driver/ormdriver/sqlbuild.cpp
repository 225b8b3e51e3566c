/*
 * Turns table descriptions and query descriptions into SQL text with placeholders. Registry builds
 * one TableInfo per field table on first use, under a reader-writer lock, and can find tables by
 * name. Scope uses the registry to list the tables and aliases a query's joins bring in, so that
 * where and order terms are checked against known columns. BuildSelect, BuildDelete and
 * BuildUpdates produce a Statement whose arguments may still hold lists; Expand must run on it
 * before binding, flattening each list into a padded run of placeholders. The remaining functions
 * write inserts, upserts and column, table and index definitions, taking types and defaults from a
 * zero record.
 */
#include "library/driver/ormdriver/sqlbuild.h"

#include <fmt/format.h>
#include <strings.h>

#include <cctype>
#include <mutex>

namespace omnel::ormdriver {

using convert::FieldDef;
using convert::Kind;
using convert::SqlValue;
using driver::FieldOp;
using driver::WhereItemOp;
using util::Error;

// ----- tables ----------------------------------------------------------------------------------

namespace {
// Strips any number of Optional wrappers to reach the stored kind; for example, an optional
// optional int gives Int.
const convert::TypeOps& Unwrapped(const convert::TypeOps* ops) {
  while (ops->kind == Kind::Optional) ops = ops->elem;
  return *ops;
}
}  // namespace

// A hit is served under a shared lock. A miss builds the info without the lock, so two threads may
// build it at the same time. emplace keeps whichever is stored first and discards the other, and
// by_name_ is set only for the inserted one, so every caller gets the same TableInfo.
const TableInfo& Registry::Get(const convert::FieldTable& t) {
  {
    std::shared_lock lk(mu_);
    auto it = by_table_.find(&t);
    if (it != by_table_.end()) return *it->second;
  }
  auto info = std::make_unique<TableInfo>();
  info->fields = &t;
  info->name = std::string(t.table);
  for (const FieldDef* f : t.Columns()) {
    const int i = static_cast<int>(info->columns.size());
    info->columns.push_back(f);
    info->by_name.emplace(f->column, i);
    // Only the first column flagged as a primary key becomes the key; later flagged columns stay
    // ordinary. An integer key, optional or not, is assigned by the database.
    if (f->Has(convert::kPrimaryKey) && info->pk < 0) {
      info->pk = i;
      const Kind k = Unwrapped(f->ops).kind;
      info->auto_pk = k == Kind::Int || k == Kind::Uint;
    }
  }
  std::unique_lock lk(mu_);
  auto [it, inserted] = by_table_.emplace(&t, std::move(info));
  if (inserted) by_name_[it->second->name] = it->second.get();
  return *it->second;
}

const TableInfo* Registry::ByName(std::string_view name) const {
  std::shared_lock lk(mu_);
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : it->second;
}

// Embedded double quotes are doubled: a"b becomes "a""b".
std::string Quote(std::string_view ident) {
  std::string out = "\"";
  for (char c : ident) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ----- scope and names -------------------------------------------------------------------------

namespace {
bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Accepts only letters, digits and underscores, not starting with a digit. This rejects
// expressions given where a column name is expected.
bool IsIdent(std::string_view s) {
  if (s.empty() || !IdentStart(s[0])) return false;
  for (char c : s)
    if (!IdentChar(c)) return false;
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strncasecmp never reads past either view.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Words of a join clause: identifiers (quotes removed) and single other characters.
std::vector<std::string> Words(std::string_view s) {
  // Example: LEFT JOIN "albums" AS a ON a.id=x gives LEFT, JOIN, albums, AS, a, ON, a, ., id, =,
  // x. An unclosed quote ends the scan at that point.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const size_t end = s.find(close, i + 1);
      if (end == std::string_view::npos) break;
      out.emplace_back(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (IdentChar(c)) {
      size_t j = i;
      while (j < s.size() && IdentChar(s[j])) ++j;
      out.emplace_back(s.substr(i, j - i));
      i = j;
    } else {
      out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

bool IsJoinKeyword(std::string_view w) {
  for (const char* k : {"ON", "USING", "LEFT", "RIGHT", "INNER", "CROSS", "JOIN", "NATURAL", "FULL", "OUTER",
                        "WHERE"})
    if (EqualFold(w, k)) return true;
  return false;
}
}  // namespace

Scope::Scope(const TableInfo& model, const Registry& registry, const std::vector<driver::Join>& joins)
    : model_(&model) {
  tables_.emplace_back(model.name, &model);
  for (const auto& j : joins) {
    // Every JOIN followed by a registered table name adds that table; an unknown name adds
    // nothing, so its columns cannot be used in conditions. An alias after the name, with or
    // without AS, is added too, unless it is a keyword such as ON.
    const auto words = Words(j.Query);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (!EqualFold(words[i], "JOIN")) continue;
      const TableInfo* t = registry.ByName(words[i + 1]);
      if (!t) continue;
      tables_.emplace_back(t->name, t);
      size_t a = i + 2;
      if (a < words.size() && EqualFold(words[a], "AS")) ++a;
      if (a < words.size() && IsIdent(words[a]) && !IsJoinKeyword(words[a])) tables_.emplace_back(words[a], t);
    }
  }
}

bool Scope::Known(std::string_view field) const {
  const size_t dot = field.find('.');
  // A bare column is accepted if any table in scope has it. A dotted name needs its table part to
  // match a table name or alias exactly, including case, and that table must have the column.
  if (dot == std::string_view::npos) {
    if (!IsIdent(field)) return false;
    for (const auto& [_, t] : tables_)
      if (t->Column(field)) return true;
    return false;
  }
  const std::string_view table = field.substr(0, dot);
  const std::string_view column = field.substr(dot + 1);
  if (!IsIdent(table) || !IsIdent(column)) return false;
  for (const auto& [name, t] : tables_)
    if (name == table && t->Column(column)) return true;
  return false;
}

// ----- where -----------------------------------------------------------------------------------

std::string LikePattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == ' ') {
      out += '%';
    } else {
      out += c;
    }
  }
  out += '%';
  return out;
}

namespace {
const char* OpText(FieldOp op) {
  switch (op) {
    case FieldOp::Equal: return "=";
    case FieldOp::NotEqual: return "!=";
    case FieldOp::Greater: return ">";
    case FieldOp::GreaterOrEqual: return ">=";
    case FieldOp::Less: return "<";
    case FieldOp::LessOrEqual: return "<=";
    case FieldOp::In: return "IN";
    case FieldOp::NotIn: return "NOT IN";
    case FieldOp::Like: return "LIKE";
    case FieldOp::Match: return "MATCH";
  }
  // Values outside the enumerators fall through to nullptr, which AppendItems reports as an
  // unknown operator.
  return nullptr;
}

const char* Joiner(WhereItemOp op) { return op == WhereItemOp::Or ? "OR" : "AND"; }

// Each appended item begins with its joiner, and this drops the first one: " AND a = ? OR b = ?"
// becomes "a = ? OR b = ?".
std::string CutJoiner(const std::string& text) {
  if (text.starts_with(" AND ")) return text.substr(5);
  if (text.starts_with(" OR ")) return text.substr(4);
  return text;
}

Error AppendItems(const std::vector<QueryWhere>& items, const Scope& scope, std::string& text,
                  std::vector<Value>& args) {
  for (const auto& w : items) {
    // An item without a field is treated as a group when its value is one; any other item without
    // a field is skipped.
    if (w.Field.empty()) {
      if (!w.Value.IsGroup()) continue;
      std::string inner;
      OMNEL_TRY(AppendItems(w.Value.Group(), scope, inner, args));
      if (inner.empty()) continue;  // an empty group adds nothing
      // The group's own first joiner is cut, and the group as a whole takes its item's joiner.
      text += fmt::format(" {} ({})", Joiner(w.JoinOp), CutJoiner(inner));
      continue;
    }
    const char* op = OpText(w.Op);
    if (!op) return Error(fmt::format("unknown operator {} for \"{}\"", static_cast<int>(w.Op), w.Field));
    // Field names go into the SQL as written, so they are checked against the scope first; values
    // always go through placeholders.
    if (!scope.Known(w.Field)) return Error(fmt::format("unknown column \"{}\" of {}", w.Field, scope.model().name));
    if (w.Value.IsGroup()) return Error(fmt::format("a group cannot be the value of \"{}\"", w.Field));
    const bool list_op = w.Op == FieldOp::In || w.Op == FieldOp::NotIn;
    if (w.Value.IsList() && !list_op) {
      return Error(fmt::format("operator {} of \"{}\" takes one value, not a list", op, w.Field));
    }
    if (w.Op == FieldOp::Like) {
      // Only string values are turned into a pattern; other scalars are bound as given.
      text += fmt::format(" {} {} LIKE ? ESCAPE '\\'", Joiner(w.JoinOp), w.Field);
      if (const auto* s = std::get_if<std::string>(&w.Value.Scalar())) {
        args.emplace_back(LikePattern(*s));
      } else {
        args.push_back(w.Value);
      }
      continue;
    }
    // IN and NOT IN get "(?)". Expand sees these parentheses and fills them with one placeholder
    // per list item instead of adding its own.
    text += fmt::format(" {} {} {}{}", Joiner(w.JoinOp), w.Field, op, list_op ? " (?)" : " ?");
    args.push_back(w.Value);
  }
  return {};
}
}  // namespace

Error BuildWhere(const std::vector<QueryWhere>& items, const Scope& scope, Statement& out) {
  std::string text;
  std::vector<Value> args;
  OMNEL_TRY(AppendItems(items, scope, text, args));
  // With no items, out.sql stays empty, which callers read as having no WHERE clause.
  out.sql = CutJoiner(text);
  out.args = std::move(args);
  return {};
}

// ----- statements ------------------------------------------------------------------------------

namespace {
// Accepts "column", or "column asc" or "column desc" in any letter case, with exactly one blank
// before the direction.
Error CheckOrder(const std::string& term, const Scope& scope) {
  std::string_view col = term;
  const size_t blank = col.find(' ');
  if (blank != std::string_view::npos) {
    const std::string_view dir = col.substr(blank + 1);
    if (!EqualFold(dir, "desc") && !EqualFold(dir, "asc")) {
      return Error(fmt::format("invalid order term \"{}\"", term));
    }
    col = col.substr(0, blank);
  }
  if (!scope.Known(col)) return Error(fmt::format("invalid order term \"{}\"", term));
  return {};
}

Error CheckOmit(const std::vector<std::string>& omit, const TableInfo& t) {
  for (const auto& c : omit)
    if (!t.Column(c)) return Error(fmt::format("unknown column \"{}\" of {}", c, t.name));
  return {};
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list)
    if (e == s) return true;
  return false;
}
}  // namespace

util::Result<Statement> BuildSelect(const Scope& scope, const Querier& q, SelectOptions opt) {
  const TableInfo& t = scope.model();
  Statement st;
  std::string& sql = st.sql;
  // The first matching form wins: count ignores the selects and omit, and the selects ignore omit.
  if (opt.count) {
    sql = "SELECT count(*)";
  } else if (!q.Selects().empty()) {
    sql = "SELECT ";
    for (size_t i = 0; i < q.Selects().size(); ++i) {
      if (i) sql += ", ";
      sql += q.Selects()[i].Query;
      // Select and join texts are not checked against the scope. Their args come before the where
      // args, matching the order of the placeholders in the SQL.
      for (const auto& a : q.Selects()[i].Args) st.args.push_back(a);
    }
  } else if (!q.Omit().empty()) {
    OMNEL_TRY(CheckOmit(q.Omit(), t));
    sql = "SELECT ";
    bool first = true;
    for (const FieldDef* f : t.columns) {
      if (Contains(q.Omit(), f->column)) continue;
      if (!first) sql += ", ";
      first = false;
      sql += t.name + "." + Quote(f->column);
    }
    // Omitting every column would leave an empty select list.
    if (first) return Error("every column of " + t.name + " is omitted");
  } else {
    sql = "SELECT " + t.name + ".*";
  }
  sql += " FROM " + t.name;
  for (const auto& j : q.Joins()) {
    sql += " " + j.Query;
    for (const auto& a : j.Args) st.args.push_back(a);
  }
  Statement where;
  OMNEL_TRY(BuildWhere(q.Where(), scope, where));
  if (!where.sql.empty()) {
    sql += " WHERE " + where.sql;
    for (auto& a : where.args) st.args.push_back(std::move(a));
  }
  // A count returns before ORDER BY, LIMIT and OFFSET are added.
  if (opt.count) return st;
  if (!q.Order().empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < q.Order().size(); ++i) {
      OMNEL_TRY(CheckOrder(q.Order()[i], scope));
      if (i) sql += ", ";
      sql += q.Order()[i];
    }
  }
  // opt.limit, when the caller sets it (DoFindOne sets 1), wins over the query's limit.
  const int64_t limit = opt.limit > 0 ? opt.limit : q.Limit();
  if (limit > 0) {
    sql += " LIMIT ?";
    st.args.emplace_back(limit);
  }
  if (q.Offset() > 0) {
    // SQLite accepts OFFSET only after a LIMIT, and LIMIT -1 means no limit; for example, an
    // offset of 20 alone gives LIMIT -1 OFFSET ?.
    if (limit <= 0) sql += " LIMIT -1";
    sql += " OFFSET ?";
    st.args.emplace_back(q.Offset());
  }
  return st;
}

util::Result<Statement> BuildDelete(const TableInfo& t, const Registry& registry, const Querier& q) {
  // The scope has no joins, so conditions may name only the table's own columns. An empty
  // condition is refused, so a blank query cannot remove every row.
  Scope scope(t, registry, {});
  Statement where;
  OMNEL_TRY(BuildWhere(q.Where(), scope, where));
  if (where.sql.empty()) return Error("WHERE conditions required");
  return Statement{"DELETE FROM " + t.name + " WHERE " + where.sql, std::move(where.args)};
}

util::Result<Statement> BuildUpdates(const TableInfo& t, const Registry& registry, const Querier& q,
                                     const std::map<std::string, Value>& values) {
  Scope scope(t, registry, {});
  Statement where;
  OMNEL_TRY(BuildWhere(q.Where(), scope, where));
  if (where.sql.empty()) return Error("WHERE conditions required");
  Statement st{"UPDATE " + t.name + " SET ", {}};
  bool first = true;
  // std::map iterates columns in key order, so the same set of values always gives the same SQL
  // text. Each column is checked before omit applies, so an unknown column is an error even when
  // it is omitted.
  for (const auto& [column, value] : values) {
    if (!t.Column(column)) return Error(fmt::format("unknown column \"{}\" of {}", column, t.name));
    if (Contains(q.Omit(), column)) continue;
    if (value.IsList() || value.IsGroup()) return Error(fmt::format("column \"{}\" takes one value", column));
    if (!first) st.sql += ", ";
    first = false;
    st.sql += Quote(column) + " = ?";
    st.args.push_back(value);
  }
  // When every value is omitted there is nothing to set.
  if (first) return Error("no column to update");
  st.sql += " WHERE " + where.sql;
  for (auto& a : where.args) st.args.push_back(std::move(a));
  return st;
}

// ----- placeholders ----------------------------------------------------------------------------

size_t ListBucket(size_t n) {
  // Counts up to 8 are kept as they are; larger ones round up to a power of two starting at 16. So
  // 9 gives 16 and 17 gives 32, and lists of 9 to 16 items share one SQL text.
  if (n <= 8) return n;
  size_t b = 16;
  while (b < n) b *= 2;
  return b;
}

util::Result<Expanded> Expand(const Statement& st) {
  Expanded out;
  // Walks the SQL once, matching the ? placeholders in order against st.args.
  out.sql.reserve(st.sql.size() + 16);
  size_t next = 0;
  const std::string& s = st.sql;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {  // quoted text passes unchanged
      // Quoted text is copied up to its closing quote, so a ? inside a string literal or a quoted
      // identifier is not a placeholder. Doubled quotes inside are read as two adjacent quoted
      // runs.
      size_t end = i + 1;
      while (end < s.size() && s[end] != c) ++end;
      out.sql.append(s, i, end - i + 1);
      i = end;
      continue;
    }
    if (c != '?') {
      out.sql += c;
      continue;
    }
    if (next >= st.args.size()) return Error(fmt::format("sql: expected more than {} arguments", st.args.size()));
    const Value& v = st.args[next++];
    if (v.IsGroup()) return Error("sql: a where group cannot be an argument");
    if (!v.IsList()) {
      out.sql += '?';
      out.args.push_back(v.Scalar());
      continue;
    }
    // wrapped is true for "(?)" as written by AppendItems; a bare ? gets its own parentheses.
    const bool wrapped = i > 0 && s[i - 1] == '(' && i + 1 < s.size() && s[i + 1] == ')';
    const auto& list = v.List();
    if (!wrapped) out.sql += '(';
    // An empty list becomes (NULL), which no value equals.
    if (list.empty()) {
      out.sql += "NULL";
    } else {
      // Extra bucket slots repeat the last item. For example, 10 items give 16 placeholders, the
      // last 6 bound to item 10, which leaves the result of an IN test unchanged.
      const size_t n = ListBucket(list.size());
      for (size_t k = 0; k < n; ++k) {
        if (k) out.sql += ',';
        out.sql += '?';
        out.args.push_back(list[std::min(k, list.size() - 1)]);
      }
    }
    if (!wrapped) out.sql += ')';
  }
  // Too many arguments are an error here, just as too few are inside the loop.
  if (next != st.args.size()) {
    return Error(fmt::format("sql: {} arguments for {} placeholders", st.args.size(), next));
  }
  return out;
}

// ----- inserts and tables ----------------------------------------------------------------------

std::string InsertSql(const TableInfo& t, const std::vector<const FieldDef*>& cols, size_t rows, bool upsert,
                      const std::vector<const FieldDef*>& update) {
  // Example: columns a and b with 2 rows give INSERT INTO t ("a","b") VALUES (?,?),(?,?).
  std::string sql = "INSERT INTO " + t.name + " (";
  std::string row = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) {
      sql += ',';
      row += ',';
    }
    sql += Quote(cols[i]->column);
    row += '?';
  }
  sql += ") VALUES ";
  row += ')';
  sql.reserve(sql.size() + rows * (row.size() + 1) + 64);
  for (size_t r = 0; r < rows; ++r) {
    if (r) sql += ',';
    sql += row;
  }
  // With a key, a conflict on it updates the listed columns from excluded (the proposed row), or
  // does nothing when the list is empty. Without a key, upsert adds no clause.
  if (upsert && t.Pk()) {
    sql += " ON CONFLICT (" + Quote(t.Pk()->column) + ") DO ";
    if (update.empty()) {
      sql += "NOTHING";
    } else {
      sql += "UPDATE SET ";
      for (size_t i = 0; i < update.size(); ++i) {
        if (i) sql += ',';
        sql += Quote(update[i]->column) + "=excluded." + Quote(update[i]->column);
      }
    }
  }
  return sql;
}

namespace {
// Variant indices used here and in Literal are 1 for integer, 2 for double, 3 for string and 4 for
// bytes; any other index gives no type.
const char* SqlType(const SqlValue& v) {
  switch (v.index()) {
    case 1: return "integer";
    case 2: return "real";
    case 3: return "text";
    case 4: return "blob";
  }
  return "";
}

const char* KindType(const convert::TypeOps& ops) {
  switch (ops.kind) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Uint: return "integer";
    case Kind::Double: return "real";
    case Kind::String:
    case Kind::List:
    case Kind::Map:
    case Kind::Record:
    // Container, record and Any kinds are declared as text. Every other kind gives "", so
    // ColumnDefinition falls back to a sample value.
    case Kind::Any: return "text";
    default: return "";
  }
}

// Renders a value as an SQL literal for a DEFAULT clause: single quotes in text are doubled, and
// blobs are written as X'..' hex.
std::string Literal(const SqlValue& v) {
  switch (v.index()) {
    case 1: return std::to_string(std::get<int64_t>(v));
    case 2: return fmt::format("{}", std::get<double>(v));
    case 3: {
      std::string out = "'";
      for (char c : std::get<std::string>(v)) {
        if (c == '\'') out += '\'';
        out += c;
      }
      return out + "'";
    }
    case 4: {
      std::string out = "X'";
      for (uint8_t b : std::get<std::vector<uint8_t>>(v)) out += fmt::format("{:02x}", b);
      return out + "'";
    }
  }
  return "NULL";
}

// The database form of a present value of the field: an optional one is given a default value
// for the moment.
SqlValue Sample(const FieldDef& f, void* zero) {
  // Present values and non-optional fields are read as they are.
  if (f.ops->kind != Kind::Optional || !f.ops->emplace || f.ops->has_value(f.Ptr(zero))) {
    return convert::ColumnValue(f, zero);
  }
  // The zero record is changed briefly: its optional is filled with a default element, read, then
  // reset before returning.
  void* inner = f.ops->emplace(f.Ptr(zero));
  SqlValue v = f.ops->elem->to_sql(inner);
  f.ops->reset(f.Ptr(zero));
  return v;
}
}  // namespace

// True for fields of Kind::Value, optional or not; such fields are stored in their own database
// form.
bool OwnFormColumn(const FieldDef& f) {
  const convert::TypeOps& ops = f.ops->kind == Kind::Optional ? *f.ops->elem : *f.ops;
  return ops.kind == Kind::Value;
}

SqlValue StoredValue(const FieldDef& f, void* rec) {
  // An absent optional of this kind is written as its default element's value rather than NULL,
  // which matches the NOT NULL its column gets.
  if (OwnFormColumn(f) && f.ops->kind == Kind::Optional) return Sample(f, rec);
  return convert::ColumnValue(f, rec);
}

std::string ColumnDefinition(const TableInfo& t, const FieldDef& f, void* zero) {
  const SqlValue def = StoredValue(f, zero);
  // The type comes from the kind when the kind has one, otherwise from the SQL variant of a sample
  // value.
  const char* type = KindType(Unwrapped(f.ops));
  if (!*type) type = SqlType(Sample(f, zero));
  std::string out = Quote(f.column);
  if (*type) out += std::string(" ") + type;
  // The key column gets neither NOT NULL nor DEFAULT; an integer key also gets AUTOINCREMENT.
  if (t.Pk() == &f) {
    out += " PRIMARY KEY";
    if (t.auto_pk) out += " AUTOINCREMENT";
    return out;
  }
  // A null default, such as an empty optional, leaves the column nullable and without a default.
  if (std::holds_alternative<std::monostate>(def)) return out;
  // Plain values, identifiers and flags are never NULL, so rows that predate the column read its
  // zero value (a flag false, so such rows pass "isDeleted = 0"); other optional fields may hold
  // NULL for "absent".
  if (f.ops->kind != Kind::Optional || OwnFormColumn(f)) out += " NOT NULL";
  out += " DEFAULT " + Literal(def);
  return out;
}

std::string CreateTableSql(const TableInfo& t, void* zero) {
  std::string sql = "CREATE TABLE " + Quote(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) sql += ", ";
    sql += ColumnDefinition(t, *t.columns[i], zero);
  }
  return sql + ")";
}

std::string IndexName(const TableInfo& t, const FieldDef& f) {
  // Example: table tracks and column year give idx_tracks_year; CreateIndexSql quotes the whole
  // name.
  return "idx_" + t.name + "_" + std::string(f.column);
}

std::string CreateIndexSql(const TableInfo& t, const FieldDef& f) {
  // IF NOT EXISTS lets DoCreateTable issue this on every migration without failing on indexes that
  // already exist.
  return "CREATE INDEX IF NOT EXISTS " + Quote(IndexName(t, f)) + " ON " + Quote(t.name) + " (" + Quote(f.column) +
         ")";
}

}  // namespace omnel::ormdriver

#pragma once
// Field tables: one table per record (name, JSON key, column, flags, message field number, type)
// drives its JSON form, its database row form, command-parameter decoding and message conversion.
// No code elsewhere keeps its own copy of a record's field list.
#include <any>
#include <cmath>
#include <concepts>
#include <functional>
#include <limits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace omnel::convert {

// A value as the database stores it: NULL, integer, real, text or blob.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

enum class Kind : uint8_t { Bool, Int, Uint, Double, String, List, Map, Record, Optional, Any, Value };

// Field flags.
enum FieldFlag : uint32_t {
  kNone = 0,
  kPrimaryKey = 1u << 0,  // the row's key
  kIndexed = 1u << 1,     // an index on the column
  kFts = 1u << 2,         // full-text marker (nothing is created for it)
  kOmitEmpty = 1u << 3,   // JSON key left out when the value is empty
  kSecret = 1u << 4,      // a credential: masked in logs, never written to files or replies
  kNoJson = 1u << 5,      // not part of the JSON form
};

struct FieldTable;

// What the generic walkers need to know of one C++ type. Made once per type by TypeTraits<T>.
struct TypeOps {
  const char* name;  // short type name for error texts ("int", "string", "ObjectId", ...)
  std::type_index type;
  Kind kind;
  int bits = 0;               // Int/Uint: width in bits
  const TypeOps* elem = nullptr;  // List, Map and Optional: the element type
  const FieldTable* (*record)() = nullptr;  // Record: the nested record's table

  void (*to_json)(const void* v, Json& out) = nullptr;
  util::Error (*from_json)(void* v, const Json& in) = nullptr;  // strict: the record JSON reader
  util::Error (*decode)(void* v, const Json& in) = nullptr;     // loose: command parameters
  SqlValue (*to_sql)(const void* v) = nullptr;
  util::Error (*from_sql)(void* v, const SqlValue& in) = nullptr;
  bool (*is_empty)(const void* v) = nullptr;
  util::Error (*assign_any)(void* v, const std::any& a) = nullptr;

  // Optional: presence; List: elements.
  bool (*has_value)(const void* v) = nullptr;
  const void* (*get)(const void* v) = nullptr;
  void* (*emplace)(void* v) = nullptr;
  void (*reset)(void* v) = nullptr;
  size_t (*size)(const void* v) = nullptr;
  const void* (*at)(const void* v, size_t i) = nullptr;
  void* (*append)(void* v) = nullptr;
};

struct FieldDef {
  std::string_view name;    // the field's name in code ("DateAdded")
  std::string_view key;     // JSON key ("dateAdded")
  std::string_view column;  // database column; empty: not stored
  uint32_t flags = kNone;
  int number = 0;  // message field number; 0: not in the message
  const TypeOps* ops = nullptr;
  void* (*addr)(void* rec) = nullptr;

  void* Ptr(void* rec) const { return addr(rec); }
  const void* Ptr(const void* rec) const { return addr(const_cast<void*>(rec)); }
  bool Has(uint32_t f) const { return (flags & f) != 0; }
};

struct FieldTable {
  std::string_view type_name;  // "Artist"
  std::string_view table;      // database table; empty: not stored
  std::vector<FieldDef> fields;
  // Computed keys written on output (such as an address derived from a hash); never mutates the record.
  void (*after_json)(const void* rec, Json& obj) = nullptr;

  const FieldDef* ByKey(std::string_view key) const;
  const FieldDef* ByColumn(std::string_view column) const;
  const FieldDef* ByName(std::string_view name) const;
  // Exact match first, then one that matches regardless of case (key or name).
  const FieldDef* ByKeyFold(std::string_view key) const;
  const FieldDef* PrimaryKey() const;
  std::vector<const FieldDef*> Columns() const;
};

// ----- type traits -----------------------------------------------------------------------------

template <class T>
concept Record = requires {
  { T::Fields() } -> std::same_as<const FieldTable&>;
};

// A value type of its own (identifiers, booleans of the schema) supplies its four forms.
template <class T>
concept ValueType = requires(T& t, const T& ct, const Json& j, const SqlValue& s) {
  { ct.ToJsonValue() } -> std::same_as<Json>;
  { t.FromJsonValue(j) } -> std::same_as<util::Error>;
  { ct.ToSqlValue() } -> std::same_as<SqlValue>;
  { t.FromSqlValue(s) } -> std::same_as<util::Error>;
  { T::kTypeName } -> std::convertible_to<const char*>;
};

template <class T>
struct TypeTraits;  // specialised below; Ops() gives the type's TypeOps

template <class T>
const TypeOps& OpsOf() {
  return TypeTraits<T>::Ops();
}

// ----- converters of command parameters -------------------------------------------------------

// Turns a JSON value into a value of the target type before it is stored (registered once at start).
class Converter {
 public:
  virtual ~Converter() = default;
  virtual util::Result<std::any> Convert(const Json& value) const = 0;
  virtual bool Match(std::type_index target, Json::value_t source) const = 0;
  virtual std::string TypeName() const = 0;
};

// Adds converters under their type names; a name already registered keeps its converter.
void Register(std::vector<std::shared_ptr<Converter>> converters);
// The first registered converter that matches, if any.
const Converter* FindConverter(std::type_index target, Json::value_t source);

// ----- record-level operations -----------------------------------------------------------------

Json ToJson(const FieldTable& table, const void* rec);
util::Error FromJson(const FieldTable& table, void* rec, const Json& in);
// Fills a record from a parameter map: keys match field names regardless of case, values are
// converted loosely; one error lists every field that failed.
util::Error Decode(const FieldTable& table, void* rec, const Json& in);

template <Record T>
Json ToJson(const T& rec) { return ToJson(T::Fields(), &rec); }
template <Record T>
util::Error FromJson(T& rec, const Json& in) { return FromJson(T::Fields(), &rec, in); }
template <Record T>
util::Error Decode(const Json& in, T& rec) { return Decode(T::Fields(), &rec, in); }

// The stored form of a value, for one-record files: records as objects keyed by field name with
// every field written (also empty and no-JSON ones), so that every value survives a restart.
Json ToStored(const TypeOps& ops, const void* v);
// Reads the stored form over a value: fields are matched by name; a field the data lacks keeps its
// value, a name the record lacks is skipped.
util::Error FromStored(const TypeOps& ops, void* v, const Json& in);

// Calls fn with the dotted field-name path ("OAuthToken.AccessToken") and the value of every secret
// text field, nested records and present references included.
void ForEachSecret(const FieldTable& table, void* rec,
                   const std::function<void(const std::string& path, std::string& value)>& fn);

// JSON of a record with every secret field's value replaced by "***" (for logs).
Json MaskSecrets(const FieldTable& table, const Json& doc);

// The database value of one field, and setting a field from one.
SqlValue ColumnValue(const FieldDef& f, const void* rec);
util::Error SetColumn(const FieldDef& f, void* rec, const SqlValue& v);

// Text form of a JSON value's kind for error texts.
std::string_view JsonKindName(const Json& v);

// ----- field definition helper -----------------------------------------------------------------

namespace detail {
template <class T>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using cls = C;
  using type = M;
};
template <auto Member>
void* MemberAddr(void* rec) {
  using MT = member_traits<decltype(Member)>;
  return &(static_cast<typename MT::cls*>(rec)->*Member);
}
}  // namespace detail

// Field<&Track::duration>("Duration", "duration", "duration", kNone, 12)
template <auto Member>
FieldDef Field(std::string_view name, std::string_view key, std::string_view column = {}, uint32_t flags = kNone,
               int number = 0) {
  using M = typename detail::member_traits<decltype(Member)>::type;
  return FieldDef{name, key, column, flags, number, &OpsOf<M>(), &detail::MemberAddr<Member>};
}

// ----- TypeTraits specialisations ----------------------------------------------------------------

namespace detail {
util::Error DecodeBool(bool& out, const Json& in);
util::Error DecodeInt(int64_t& out, const Json& in, int bits);
util::Error DecodeUint(uint64_t& out, const Json& in, int bits);
util::Error DecodeDouble(double& out, const Json& in);
util::Error DecodeString(std::string& out, const Json& in);
util::Error StrictInt(int64_t& out, const Json& in, int bits);
util::Error StrictUint(uint64_t& out, const Json& in, int bits);
util::Error SqlToInt(int64_t& out, const SqlValue& in);
util::Error SqlToDouble(double& out, const SqlValue& in);
util::Error SqlToString(std::string& out, const SqlValue& in);
util::Error TypeError(const char* want, const Json& got);
util::Error JsonTextToValue(const SqlValue& in, Json& out);
SqlValue JsonToText(const Json& v);
double FiniteOrZero(double d);
// The shortest text that reads back as d, in plain decimal notation (no exponent).
std::string PlainDecimal(double d);

// Runs a registered converter for T when one matches; nullopt when none does.
template <class T>
std::optional<util::Error> TryConverter(T& out, const Json& in) {
  const Converter* c = FindConverter(std::type_index(typeid(T)), in.type());
  if (!c) return std::nullopt;
  auto r = c->Convert(in);
  if (!r.ok()) return r.error();
  if (const T* v = std::any_cast<T>(&r.value())) {
    out = *v;
    return util::Error{};
  }
  return util::Error(std::string("converter ") + c->TypeName() + " gave a value of another type");
}

template <class T>
util::Error AssignAny(void* v, const std::any& a) {
  if (const T* p = std::any_cast<T>(&a)) {
    *static_cast<T*>(v) = *p;
    return {};
  }
  return util::Error("value of another type");
}

// null leaves a plain field as it is (only a reference is reset by it, see std::optional).
template <class T>
util::Error LooseWith(void* v, const Json& in, util::Error (*own)(T&, const Json&)) {
  if (in.is_null()) return {};
  if (auto r = TryConverter<T>(*static_cast<T*>(v), in)) return *r;
  return own(*static_cast<T*>(v), in);
}
}  // namespace detail

template <>
struct TypeTraits<bool> {
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{"bool", typeid(bool), Kind::Bool};
      o.to_json = [](const void* v, Json& out) { out = *static_cast<const bool*>(v); };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        if (!in.is_boolean()) return detail::TypeError("bool", in);
        *static_cast<bool*>(v) = in.get<bool>();
        return {};
      };
      o.decode = [](void* v, const Json& in) {
        return detail::LooseWith<bool>(v, in, [](bool& b, const Json& j) { return detail::DecodeBool(b, j); });
      };
      o.to_sql = [](const void* v) -> SqlValue { return int64_t{*static_cast<const bool*>(v) ? 1 : 0}; };
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        int64_t i = 0;
        OMNEL_TRY(detail::SqlToInt(i, in));
        *static_cast<bool*>(v) = i != 0;
        return {};
      };
      o.is_empty = [](const void* v) { return !*static_cast<const bool*>(v); };
      o.assign_any = &detail::AssignAny<bool>;
      return o;
    }();
    return ops;
  }
};

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
struct TypeTraits<T> {
  static constexpr int kBits = sizeof(T) * 8;
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{std::is_signed_v<T> ? "int" : "uint", typeid(T), std::is_signed_v<T> ? Kind::Int : Kind::Uint};
      o.bits = kBits;
      o.to_json = [](const void* v, Json& out) { out = *static_cast<const T*>(v); };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        if constexpr (std::is_signed_v<T>) {
          int64_t i = 0;
          OMNEL_TRY(detail::StrictInt(i, in, kBits));
          *static_cast<T*>(v) = static_cast<T>(i);
        } else {
          uint64_t u = 0;
          OMNEL_TRY(detail::StrictUint(u, in, kBits));
          *static_cast<T*>(v) = static_cast<T>(u);
        }
        return {};
      };
      o.decode = [](void* v, const Json& in) {
        return detail::LooseWith<T>(v, in, [](T& t, const Json& j) -> util::Error {
          if constexpr (std::is_signed_v<T>) {
            int64_t i = 0;
            OMNEL_TRY(detail::DecodeInt(i, j, kBits));
            t = static_cast<T>(i);
          } else {
            uint64_t u = 0;
            OMNEL_TRY(detail::DecodeUint(u, j, kBits));
            t = static_cast<T>(u);
          }
          return {};
        });
      };
      o.to_sql = [](const void* v) -> SqlValue { return static_cast<int64_t>(*static_cast<const T*>(v)); };
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        int64_t i = 0;
        OMNEL_TRY(detail::SqlToInt(i, in));
        *static_cast<T*>(v) = static_cast<T>(i);
        return {};
      };
      o.is_empty = [](const void* v) { return *static_cast<const T*>(v) == 0; };
      o.assign_any = &detail::AssignAny<T>;
      return o;
    }();
    return ops;
  }
};

template <class T>
  requires std::floating_point<T>
struct TypeTraits<T> {
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{"float", typeid(T), Kind::Double};
      // A non-finite number (a broken file's duration) is written and stored as 0.
      o.to_json = [](const void* v, Json& out) {
        out = detail::FiniteOrZero(static_cast<double>(*static_cast<const T*>(v)));
      };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        if (!in.is_number()) return detail::TypeError("number", in);
        *static_cast<T*>(v) = static_cast<T>(in.get<double>());
        return {};
      };
      o.decode = [](void* v, const Json& in) {
        return detail::LooseWith<T>(v, in, [](T& t, const Json& j) -> util::Error {
          double d = 0;
          OMNEL_TRY(detail::DecodeDouble(d, j));
          if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
            return util::Error("value " + j.dump() + " out of range for " + std::to_string(sizeof(T) * 8) +
                                   "-bit float",
                               util::ErrorKind::Invalid);
          }
          t = static_cast<T>(d);
          return {};
        });
      };
      o.to_sql = [](const void* v) -> SqlValue {
        return detail::FiniteOrZero(static_cast<double>(*static_cast<const T*>(v)));
      };
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        double d = 0;
        OMNEL_TRY(detail::SqlToDouble(d, in));
        *static_cast<T*>(v) = static_cast<T>(d);
        return {};
      };
      o.is_empty = [](const void* v) { return *static_cast<const T*>(v) == 0; };
      o.assign_any = &detail::AssignAny<T>;
      return o;
    }();
    return ops;
  }
};

template <>
struct TypeTraits<std::string> {
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{"string", typeid(std::string), Kind::String};
      o.to_json = [](const void* v, Json& out) { out = *static_cast<const std::string*>(v); };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        if (!in.is_string()) return detail::TypeError("string", in);
        *static_cast<std::string*>(v) = in.get<std::string>();
        return {};
      };
      o.decode = [](void* v, const Json& in) {
        return detail::LooseWith<std::string>(v, in, &detail::DecodeString);
      };
      o.to_sql = [](const void* v) -> SqlValue { return *static_cast<const std::string*>(v); };
      o.from_sql = [](void* v, const SqlValue& in) { return detail::SqlToString(*static_cast<std::string*>(v), in); };
      o.is_empty = [](const void* v) { return static_cast<const std::string*>(v)->empty(); };
      o.assign_any = &detail::AssignAny<std::string>;
      return o;
    }();
    return ops;
  }
};

// Any JSON value, kept as it is.
template <>
struct TypeTraits<Json> {
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{"any", typeid(Json), Kind::Any};
      o.to_json = [](const void* v, Json& out) { out = *static_cast<const Json*>(v); };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        *static_cast<Json*>(v) = in;
        return {};
      };
      o.decode = o.from_json;
      o.to_sql = [](const void* v) -> SqlValue { return detail::JsonToText(*static_cast<const Json*>(v)); };
      o.from_sql = [](void* v, const SqlValue& in) { return detail::JsonTextToValue(in, *static_cast<Json*>(v)); };
      o.is_empty = [](const void* v) { return static_cast<const Json*>(v)->is_null(); };
      o.assign_any = &detail::AssignAny<Json>;
      return o;
    }();
    return ops;
  }
};

template <class T>
struct TypeTraits<std::optional<T>> {
  using Opt = std::optional<T>;
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      const TypeOps& inner = OpsOf<T>();
      TypeOps o{inner.name, typeid(Opt), Kind::Optional};
      o.elem = &inner;
      o.to_json = [](const void* v, Json& out) {
        const Opt& x = *static_cast<const Opt*>(v);
        if (!x) {
          out = nullptr;
          return;
        }
        OpsOf<T>().to_json(&*x, out);
      };
      // null makes the value absent; anything else is read into a new value.
      o.from_json = [](void* v, const Json& in) -> util::Error {
        Opt& x = *static_cast<Opt*>(v);
        if (in.is_null()) {
          x.reset();
          return {};
        }
        T tmp = x ? *x : T{};
        OMNEL_TRY(OpsOf<T>().from_json(&tmp, in));
        x = std::move(tmp);
        return {};
      };
      o.decode = [](void* v, const Json& in) -> util::Error {
        Opt& x = *static_cast<Opt*>(v);
        if (in.is_null()) {
          x.reset();
          return {};
        }
        T tmp{};
        OMNEL_TRY(OpsOf<T>().decode(&tmp, in));
        x = std::move(tmp);
        return {};
      };
      o.to_sql = [](const void* v) -> SqlValue {
        const Opt& x = *static_cast<const Opt*>(v);
        if (!x) return std::monostate{};
        return OpsOf<T>().to_sql(&*x);
      };
      // NULL reads as absent.
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        Opt& x = *static_cast<Opt*>(v);
        if (std::holds_alternative<std::monostate>(in)) {
          x.reset();
          return {};
        }
        T tmp{};
        OMNEL_TRY(OpsOf<T>().from_sql(&tmp, in));
        x = std::move(tmp);
        return {};
      };
      o.is_empty = [](const void* v) { return !static_cast<const Opt*>(v)->has_value(); };
      o.assign_any = [](void* v, const std::any& a) -> util::Error {
        if (const T* p = std::any_cast<T>(&a)) {
          *static_cast<Opt*>(v) = *p;
          return {};
        }
        return detail::AssignAny<Opt>(v, a);
      };
      o.has_value = [](const void* v) { return static_cast<const Opt*>(v)->has_value(); };
      o.get = [](const void* v) -> const void* {
        const Opt& x = *static_cast<const Opt*>(v);
        return x ? &*x : nullptr;
      };
      o.emplace = [](void* v) -> void* { return &static_cast<Opt*>(v)->emplace(); };
      o.reset = [](void* v) { static_cast<Opt*>(v)->reset(); };
      return o;
    }();
    return ops;
  }
};

template <class T>
struct TypeTraits<std::vector<T>> {
  using Vec = std::vector<T>;
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      const TypeOps& inner = OpsOf<T>();
      TypeOps o{"list", typeid(Vec), Kind::List};
      o.elem = &inner;
      o.to_json = [](const void* v, Json& out) {
        out = Json::array();
        for (const T& e : *static_cast<const Vec*>(v)) {
          Json j;
          OpsOf<T>().to_json(&e, j);
          out.push_back(std::move(j));
        }
      };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        Vec& x = *static_cast<Vec*>(v);
        if (in.is_null()) {
          x.clear();
          return {};
        }
        if (!in.is_array()) return detail::TypeError("list", in);
        Vec out;
        out.reserve(in.size());
        for (const auto& e : in) {
          T t{};
          OMNEL_TRY(OpsOf<T>().from_json(&t, e));
          out.push_back(std::move(t));
        }
        x = std::move(out);
        return {};
      };
      o.decode = [](void* v, const Json& in) -> util::Error {
        Vec& x = *static_cast<Vec*>(v);
        if (in.is_null()) return {};
        Vec out;
        auto one = [&](const Json& e, size_t i) -> util::Error {
          T t{};
          if (util::Error err = OpsOf<T>().decode(&t, e)) {
            return util::Error::Wrap("[" + std::to_string(i) + "]", err);
          }
          out.push_back(std::move(t));
          return {};
        };
        if (in.is_array()) {
          for (size_t i = 0; i < in.size(); ++i) OMNEL_TRY(one(in[i], i));
        } else if (in.is_object() && in.empty()) {
          // an empty map becomes an empty list
        } else {
          OMNEL_TRY(one(in, 0));  // a single value becomes a list of one
        }
        x = std::move(out);
        return {};
      };
      o.to_sql = [](const void* v) -> SqlValue {
        Json j;
        OpsOf<Vec>().to_json(v, j);
        return detail::JsonToText(j);
      };
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        Json j;
        OMNEL_TRY(detail::JsonTextToValue(in, j));
        return OpsOf<Vec>().from_json(v, j);
      };
      o.is_empty = [](const void* v) { return static_cast<const Vec*>(v)->empty(); };
      o.assign_any = &detail::AssignAny<Vec>;
      o.size = [](const void* v) { return static_cast<const Vec*>(v)->size(); };
      o.at = [](const void* v, size_t i) -> const void* { return &(*static_cast<const Vec*>(v))[i]; };
      o.append = [](void* v) -> void* { return &static_cast<Vec*>(v)->emplace_back(); };
      return o;
    }();
    return ops;
  }
};

template <class T>
struct TypeTraits<std::map<std::string, T>> {
  using Map = std::map<std::string, T>;
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{"map", typeid(Map), Kind::Map};
      o.elem = &OpsOf<T>();
      o.to_json = [](const void* v, Json& out) {
        out = Json::object();
        for (const auto& [k, e] : *static_cast<const Map*>(v)) {  // std::map: keys sorted
          Json j;
          OpsOf<T>().to_json(&e, j);
          out[k] = std::move(j);
        }
      };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        Map& x = *static_cast<Map*>(v);
        if (in.is_null()) {
          x.clear();
          return {};
        }
        if (!in.is_object()) return detail::TypeError("map", in);
        Map out;
        for (auto it = in.begin(); it != in.end(); ++it) {
          T t{};
          OMNEL_TRY(OpsOf<T>().from_json(&t, it.value()));
          out[it.key()] = std::move(t);
        }
        x = std::move(out);
        return {};
      };
      o.decode = [](void* v, const Json& in) -> util::Error {
        Map& x = *static_cast<Map*>(v);
        if (in.is_null()) return {};
        Map out;
        auto merge = [&](const Json& obj) -> util::Error {
          for (auto it = obj.begin(); it != obj.end(); ++it) {
            T t{};
            if (util::Error err = OpsOf<T>().decode(&t, it.value())) {
              return util::Error::Wrap("[" + it.key() + "]", err);
            }
            out[it.key()] = std::move(t);
          }
          return {};
        };
        if (in.is_object()) {
          OMNEL_TRY(merge(in));
        } else if (in.is_array()) {  // a list of maps is merged; an empty list is an empty map
          for (const auto& e : in) {
            if (!e.is_object()) return detail::TypeError("map", e);
            OMNEL_TRY(merge(e));
          }
        } else {
          return detail::TypeError("map", in);
        }
        x = std::move(out);
        return {};
      };
      o.to_sql = [](const void* v) -> SqlValue {
        Json j;
        OpsOf<Map>().to_json(v, j);
        return detail::JsonToText(j);
      };
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        Json j;
        OMNEL_TRY(detail::JsonTextToValue(in, j));
        return OpsOf<Map>().from_json(v, j);
      };
      o.is_empty = [](const void* v) { return static_cast<const Map*>(v)->empty(); };
      o.assign_any = &detail::AssignAny<Map>;
      return o;
    }();
    return ops;
  }
};

template <Record T>
struct TypeTraits<T> {
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{"record", typeid(T), Kind::Record};
      o.record = [] { return &T::Fields(); };
      o.to_json = [](const void* v, Json& out) { out = ToJson(T::Fields(), v); };
      o.from_json = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        return FromJson(T::Fields(), v, in);
      };
      o.decode = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        if (auto r = detail::TryConverter<T>(*static_cast<T*>(v), in)) return *r;
        if (!in.is_object()) return detail::TypeError("map", in);
        return Decode(T::Fields(), v, in);
      };
      o.to_sql = [](const void* v) -> SqlValue { return detail::JsonToText(ToJson(T::Fields(), v)); };
      o.from_sql = [](void* v, const SqlValue& in) -> util::Error {
        Json j;
        OMNEL_TRY(detail::JsonTextToValue(in, j));
        return FromJson(T::Fields(), v, j);
      };
      o.is_empty = [](const void*) { return false; };
      o.assign_any = &detail::AssignAny<T>;
      return o;
    }();
    return ops;
  }
};

template <ValueType T>
struct TypeTraits<T> {
  static const TypeOps& Ops() {
    static const TypeOps ops = [] {
      TypeOps o{T::kTypeName, typeid(T), Kind::Value};
      o.to_json = [](const void* v, Json& out) { out = static_cast<const T*>(v)->ToJsonValue(); };
      o.from_json = [](void* v, const Json& in) { return static_cast<T*>(v)->FromJsonValue(in); };
      o.decode = [](void* v, const Json& in) -> util::Error {
        if (in.is_null()) return {};
        if (auto r = detail::TryConverter<T>(*static_cast<T*>(v), in)) return *r;
        return util::Error(std::string("cannot convert ") + std::string(JsonKindName(in)) + " into " + T::kTypeName);
      };
      o.to_sql = [](const void* v) { return static_cast<const T*>(v)->ToSqlValue(); };
      o.from_sql = [](void* v, const SqlValue& in) { return static_cast<T*>(v)->FromSqlValue(in); };
      o.is_empty = [](const void* v) {
        if constexpr (requires(const T& t) { t.IsEmpty(); }) return static_cast<const T*>(v)->IsEmpty();
        return false;
      };
      o.assign_any = &detail::AssignAny<T>;
      return o;
    }();
    return ops;
  }
};

}  // namespace omnel::convert

#pragma once
// The table the generated source fills: one entry per embedded file, ending with a null name.

namespace omnel::efs::detail {

struct Entry {
  const char* name;  // "data/index.html"
  const char* begin;
  const char* end;
};

extern const Entry kEntries[];

}  // namespace omnel::efs::detail

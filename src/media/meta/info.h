#pragma once
// The metadata record of one local audio file, as the library stores it after the upload.
#include <string>
#include <vector>

#include "schema/api/records.h"

namespace omnel::meta {

struct Info {
  apiv1::Artist Artist;              // at least its name
  apiv1::Album Album;                // at least its name
  std::vector<apiv1::Track> Tracks;  // in the file's order; a CUE-cut file's tracks carry their start
  std::string FileItemID;            // the file cloud's item id; empty until the upload has ended
  std::string Format;                // the file's type as the file cloud records it
};

}  // namespace omnel::meta
